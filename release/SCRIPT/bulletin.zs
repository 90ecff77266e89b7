// Shows the bulletin of the day, if there is one.
program bulletin;
begin
  if fileexists(theme.textpath + 'bulletin.ans') then
    showfile('bulletin.ans');
end.
