/*
 * Switches a terminal to raw input and later puts back its input and screen modes, on request or
 * at exit. Each descriptor doubles as a flag: -1 means nothing to restore. Restoring clears it, so
 * the explicit call and the one at exit do the work once.
 */
#include "platform/posix/terminal_state.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::posix {
namespace {

// Read by the signal handler, so plain data and flags only.
struct termios saved_mode;
volatile sig_atomic_t input_fd = -1;
volatile sig_atomic_t screen_fd = -1;

constexpr char kScreenReset[] = "\x1b[0m\x1b[?25h\x1b[0 q\x1b[?7h";

void RegisterRestoreAtExit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(RestoreTerminal);
}

}  // namespace

bool EnterRawInput(int fd) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  RegisterRestoreAtExit();
  // A repeated call before RestoreInput must not save the mode again, or raw mode would be
  // restored as the original.
  if (input_fd < 0) {
    saved_mode = mode;
    input_fd = fd;
  }
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag = (mode.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  // A blocking read returns once one byte is there, with no timer.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &mode) == 0;
}

void RestoreInput() {
  const int fd = input_fd;
  if (fd < 0) return;
  input_fd = -1;
  tcsetattr(fd, TCSANOW, &saved_mode);
}

void TakeScreen(int fd) {
  RegisterRestoreAtExit();
  screen_fd = fd;
}

void RestoreTerminal() {
  RestoreScreen();
  RestoreInput();
}

void RestoreScreen() {
  const int fd = screen_fd;
  if (fd < 0) return;
  screen_fd = -1;
  // The size less one leaves out the string's closing zero byte.
  ssize_t ignored = write(fd, kScreenReset, sizeof kScreenReset - 1);
  (void)ignored;
}

}  // namespace platform::posix
