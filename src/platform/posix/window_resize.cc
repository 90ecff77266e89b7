#include "platform/posix/window_resize.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {
namespace {

ResizeListener* listener = nullptr;
int wake_read = -1;
// Used by the signal handler, so plain data only.
volatile sig_atomic_t wake_write = -1;
volatile sig_atomic_t resized = 0;

void OnWindowChange(int) {
  const int saved = errno;
  resized = 1;
  if (wake_write >= 0) {
    ssize_t ignored = write(wake_write, "w", 1);  // a full pipe is woken already
    (void)ignored;
  }
  errno = saved;
}

void DrainWakePipe() {
  char drain[64];
  while (read(wake_read, drain, sizeof drain) > 0) {
  }
}

bool OpenWakePipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  wake_read = fds[0];
  wake_write = fds[1];
  return true;
}

}  // namespace

void WatchResize(ResizeListener* l) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  if (!l) {
    sa.sa_handler = SIG_DFL;
    sigaction(SIGWINCH, &sa, nullptr);
    listener = nullptr;
    return;
  }
  if (wake_read < 0 && !OpenWakePipe()) return;
  listener = l;
  // A change that no listener took is old news to this one.
  DrainWakePipe();
  resized = 0;
  sa.sa_handler = OnWindowChange;
  // Other calls go on after the signal; the key wait's poll returns early.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

int ResizeWakeFd() { return listener ? wake_read : -1; }

void ServiceResize() {
  if (!resized || !listener) return;
  resized = 0;
  DrainWakePipe();
  listener->OnResize();
}

bool ScreenUsable() { return !listener || listener->Usable(); }

void ShowScreenFrame() {
  if (listener) listener->ShowFrame();
}

}  // namespace platform::posix
