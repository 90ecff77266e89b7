/*
 * Prepares the process, runs Dispatch on the arguments and returns what FinishOutput makes of its
 * code.
 */
#include <string>
#include <vector>

#include "modes/modes.h"
#include "platform/process.h"
#include "support/plain_output.h"

int main(int argc, char** argv) {
  platform::PrepareProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  return FinishOutput(Dispatch(args));
}
