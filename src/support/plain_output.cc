#include "support/plain_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/strings.h"

namespace {

// The error of the first write to standard output that failed, 0 while
// every write went through.
int OutputError = 0;

const char* ProgramName = "install";
bool Holding = false;
std::string Held;  // the reasons held, lines ended

void Check(int error) {
  if (OutputError == 0) OutputError = error;
}

}  // namespace

void WriteLine(const std::string& text) {
  Check(platform::WriteStandardOutput(text.data(), text.size(), false));
  Check(platform::WriteStandardOutput(platform::kLineEnd, std::strlen(platform::kLineEnd), true));
}

void WriteText(const std::string& text) {
  Check(platform::WriteStandardOutput(text.data(), text.size(), false));
  Check(platform::FlushStandardOutput());
}

void WriteReason(const std::string& subject, const std::string& reason) {
  // Standard error keeps the C runtime's text mode, which writes the line end.
  // The subject and the reason may hold names from an archive or a
  // configuration file: escaped, the line stays one line.
  std::string line = std::string(ProgramName) + ": " + (subject.empty() ? "" : EscapeControls(subject) + ": ") +
                     EscapeControls(reason) + "\n";
  if (Holding)
    Held += line;
  else
    std::fputs(line.c_str(), stderr);
}

void SetProgramName(const char* name) { ProgramName = name; }

void HoldReasons() { Holding = true; }

int FinishOutput(int code) {
  Check(platform::FlushStandardOutput());
  Holding = false;
  std::fputs(Held.c_str(), stderr);
  Held.clear();
  if (OutputError == 0) return code;
  WriteReason("write error", platform::ErrorText(OutputError));
  return 1;
}

void EndProgram(int code) { std::exit(FinishOutput(code)); }
