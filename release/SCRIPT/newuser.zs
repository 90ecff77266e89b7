// Asks a new caller a few questions before the account is created.
program newuser;
begin
  writeln('Welcome, new caller!');
  write('Where are you calling from? ');
  user.location := input(30);
  writeln('Thank you.');
end.
