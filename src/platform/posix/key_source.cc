// The keyboard of a terminal: raw bytes from standard input, decoded into
// the key records of the Windows console. A lone Esc is told from the start
// of a sequence by a short wait for more bytes. At end of input (or on a read
// error) every read is Esc, so every screen ends instead of hanging. A change
// of the window size wakes the wait, so the screen is redrawn at once. Each
// wait first has the screen show what was drawn.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/key_source.h"
#include "platform/posix/terminal_key_decoder.h"
#include "platform/posix/terminal_state.h"
#include "platform/posix/window_resize.h"

namespace platform {
namespace {

constexpr int kSequenceWaitMs = 50;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class TerminalKeySource final : public KeySource {
 public:
  ~TerminalKeySource() override { posix::RestoreInput(); }

  void SetRawMode() override { posix::EnterRawInput(fd_); }

  bool Wait(uint32_t timeout_ms) override {
    // What the screens drew is shown before the program waits for a key.
    posix::ShowScreenFrame();
    const int64_t deadline = timeout_ms == kNoLimit ? -1 : NowMs() + timeout_ms;
    for (;;) {
      // While the window is too small to show the screens, keys wait unread.
      const bool usable = posix::ScreenUsable();
      if (usable && (decoder_.HasRecord() || at_end_)) return true;
      int wait_ms = -1;
      if (deadline >= 0) wait_ms = static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
      if (!WaitForBytes(wait_ms, usable)) {
        if (deadline >= 0 && NowMs() >= deadline) return false;
        continue;
      }
      ReadBytes();
      // More of a sequence arrives within moments; a lone Esc does not.
      while (decoder_.Incomplete() && !at_end_) {
        if (WaitForBytes(kSequenceWaitMs, true, false))
          ReadBytes();
        else
          decoder_.Flush();
      }
    }
  }

  InputRecord Read() override {
    if (!decoder_.HasRecord() || !posix::ScreenUsable()) Wait(kNoLimit);
    return decoder_.HasRecord() ? decoder_.TakeRecord() : EscRecord();
  }

  uint32_t PendingCount() override { return static_cast<uint32_t>(decoder_.RecordCount()); }

 private:
  // True when bytes (or the end of input) are ready within wait_ms (-1: no
  // limit). A change of the window size, when watched, is handed on at once
  // and ends the wait with false.
  bool WaitForBytes(int wait_ms, bool keys, bool resize = true) {
    struct pollfd p[2];
    nfds_t n = 0;
    if (keys) p[n++] = {fd_, POLLIN, 0};
    const int wake = resize ? posix::ResizeWakeFd() : -1;
    if (wake >= 0) p[n++] = {wake, POLLIN, 0};
    const int ready = poll(p, n, wait_ms);
    if (ready < 0 && errno == EINTR) return false;
    if (ready < 0) {
      at_end_ = true;
      return true;
    }
    if (wake >= 0 && p[n - 1].revents) {
      posix::ServiceResize();
      return false;
    }
    return ready != 0;
  }

  void ReadBytes() {
    if (at_end_) return;
    uint8_t buf[256];
    ssize_t n;
    do n = read(fd_, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return;  // nothing after all; the caller waits again
    if (n <= 0) {
      at_end_ = true;
      decoder_.Flush();
      return;
    }
    decoder_.Feed(buf, static_cast<size_t>(n));
  }

  const int fd_ = STDIN_FILENO;
  bool at_end_ = false;
  TerminalKeyDecoder decoder_;
};

}  // namespace

std::unique_ptr<KeySource> OpenKeySource() { return std::make_unique<TerminalKeySource>(); }

}  // namespace platform
