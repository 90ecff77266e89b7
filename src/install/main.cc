/*
 * Hands the arguments after the program name to Dispatch, flushes standard output and returns
 * Dispatch's code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "install/modes.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::PrepareStandardOutput();
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = Dispatch(args);
  std::fflush(stdout);
  return code;
}
