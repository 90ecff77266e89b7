// Runs until the file its argument names exists (a minute at most), having
// said "running" first: copied over an installed program file and started,
// it holds its own executable the way a running BBS does.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::puts("running");
  std::fflush(stdout);
  for (int i = 0; i < 600 && !std::filesystem::exists(argv[1]); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
