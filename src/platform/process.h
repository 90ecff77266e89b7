// Process-wide setup, and standard output.
#pragma once

#include <cstddef>

namespace platform {

// Called first thing in main. Standard output carries our own line ends (no
// translation by the C runtime); a write to a pipe nobody reads fails instead
// of ending the process. A signal that ends the program (POSIX: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, each unless it was ignored when the program
// started; Windows: Ctrl+C, Ctrl+Break, the console closed) first restores
// the terminal (POSIX) and writes the lines of standard output ended so far;
// then the program ends as that signal ends it. A kill cannot be caught.
void PrepareProcess();

// Standard output, held in a buffer and written in large pieces: bytes
// appended, `ends_line` when they end a line; and all that is held written
// out. Each returns 0 or the code of a write that failed (errno,
// GetLastError); what failed to be written is dropped.
int WriteStandardOutput(const char* data, size_t size, bool ends_line);
int FlushStandardOutput();

}  // namespace platform
