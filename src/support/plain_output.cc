#include "support/plain_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_system.h"

namespace {

// The error of the first write to standard output that failed, 0 while
// every write went through.
int OutputError = 0;

const char* ProgramName = "install";
bool Holding = false;
std::string Held;  // the reasons held, lines ended

// Each write clears errno first, so that the code a failed one leaves is its
// own; a write that stops without one counts as an I/O error.
void Check(bool written) {
  if (!written && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
  errno = 0;
}

}  // namespace

void WriteLine(const std::string& text) {
  errno = 0;
  Check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
  Check(std::fputs(platform::kLineEnd, stdout) >= 0);
}

void WriteText(const std::string& text) {
  errno = 0;
  Check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
  Check(std::fflush(stdout) == 0);
}

void WriteReason(const std::string& subject, const std::string& reason) {
  // Standard error keeps the C runtime's text mode, which writes the line end.
  std::string line = std::string(ProgramName) + ": " + (subject.empty() ? "" : subject + ": ") + reason + "\n";
  if (Holding)
    Held += line;
  else
    std::fputs(line.c_str(), stderr);
}

void SetProgramName(const char* name) { ProgramName = name; }

void HoldReasons() { Holding = true; }

int FinishOutput(int code) {
  errno = 0;
  Check(std::fflush(stdout) == 0);
  Holding = false;
  std::fputs(Held.c_str(), stderr);
  Held.clear();
  if (OutputError == 0) return code;
  WriteReason("write error", std::strerror(OutputError));
  return 1;
}

void EndProgram(int code) { std::exit(FinishOutput(code)); }
