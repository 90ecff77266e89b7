#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/output_buffer.h"
#include "platform/posix/terminal_state.h"

namespace platform {
namespace {

// The signals that end the program and that it catches: one handler for
// all, the only one.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

OutputBuffer Output;

// write(2) until all is written: 0, or the error.
int WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Only tcsetattr, write and the buffer's lock-free atomics: safe in a
// handler. Every ending signal is blocked while it runs (sa_mask); the
// signal raised again is delivered when it returns, and ends the process.
void OnEndingSignal(int sig) {
  const int saved = errno;
  posix::RestoreTerminal();
  Output.WriteWholeLines(WriteAll);
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

// Keeps the ending signals away while bytes leave the buffer: the handler
// could not tell what an interrupted write had written.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

void PrepareProcess() {
  // A reader that went away must not end an installation half-way: the
  // write fails instead, and the program says so at its end.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction before;
    // A signal ignored from the start (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int WriteStandardOutput(const char* data, size_t size, bool ends_line) {
  return Output.Put<EndingSignalsHeld>(data, size, ends_line, WriteAll);
}

int FlushStandardOutput() { return Output.FlushGuarded<EndingSignalsHeld>(WriteAll); }

}  // namespace platform
