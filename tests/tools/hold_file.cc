// Test program: holds a file open for reading, as a running program or a
// virus scanner holds it, for a number of milliseconds. Prints "held" once
// the file is open; exit code 1 when it cannot be opened.
//   hold_file PATH MILLISECONDS
#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"
#include "support/strings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_file PATH MILLISECONDS\n");
    return 2;
  }
  platform::File file;
  if (!file.OpenRead(argv[1])) {
    std::fprintf(stderr, "hold_file: cannot open %s\n", argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (long left = std::strtol(argv[2], nullptr, 10); left > 0; left -= 1000)
    Delay(static_cast<uint16_t>(left > 1000 ? 1000 : left));
  return 0;
}
