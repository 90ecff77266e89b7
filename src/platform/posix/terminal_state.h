// The terminal modes the console changes, and their restore on every way
// out: the console objects' destructors, exit, and the signals that end the
// program (SIGTERM, SIGHUP, SIGQUIT, SIGINT).
#pragma once

namespace platform::posix {

// Puts the terminal on `fd` into raw mode: bytes as typed, no echo, no
// signal keys (Ctrl+C arrives as 3), no flow control (Ctrl+S as 19), Enter
// as 13. False when `fd` is not a terminal.
bool EnterRawInput(int fd);
// Gives the terminal its mode from before EnterRawInput back.
void RestoreInput();

// Notes that the screen's modes are ours now (colours, cursor, line wrap),
// so that RestoreScreen and the exit paths reset them.
void TakeScreen(int fd);
// Default colours, visible cursor of the default shape, line wrap on.
void RestoreScreen();

}  // namespace platform::posix
