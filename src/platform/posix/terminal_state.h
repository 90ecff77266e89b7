// The terminal modes the console changes, and their restore on every way
// out: the console objects' destructors, exit, and the signals that end the
// program (their handler, in process.cc, calls RestoreTerminal).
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

// RestoreScreen and RestoreInput: only tcsetattr and write, so a signal
// handler may call it.
void RestoreTerminal();

}  // namespace platform::posix
