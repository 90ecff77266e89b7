#include "support/plain_output.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"

void WriteLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs(platform::kLineEnd, stdout);
}

void WriteText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void EndProgram(int code) {
  std::fflush(stdout);
  std::exit(code);
}
