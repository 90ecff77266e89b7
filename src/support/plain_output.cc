#include "support/plain_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"

namespace {

// The error of the first write to standard output that failed, 0 while
// every write went through.
int OutputError = 0;

void Check(bool written) {
  if (!written && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
}

}  // namespace

void WriteLine(const std::string& text) {
  Check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
  Check(std::fputs(platform::kLineEnd, stdout) >= 0);
}

void WriteText(const std::string& text) {
  Check(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
  Check(std::fflush(stdout) == 0);
}

void WriteReason(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "install: %s: %s\n", subject.c_str(), reason.c_str());
}

int FinishOutput(int code) {
  Check(std::fflush(stdout) == 0);
  if (OutputError == 0) return code;
  WriteReason("write error", std::strerror(OutputError));
  return 1;
}

void EndProgram(int code) { std::exit(FinishOutput(code)); }
