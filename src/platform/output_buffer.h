// Standard output's bytes on their way out (posix/ and win32/process.cc),
// shared by the program and the handler that writes the lines ended so far
// when a signal ends the program. The program only appends behind the end
// of its last whole line, which it publishes after the bytes; whatever moves
// bytes out (Flush, WriteWholeLines) runs where the other cannot run at the
// same time (POSIX: the ending signals are blocked during a flush; Windows:
// both take one lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

namespace platform {

class OutputBuffer {
 public:
  // Appends `size` bytes, `ends_line` when they end a line. False, and
  // nothing appended, when they do not fit behind what is held.
  bool Append(const char* data, size_t size, bool ends_line) {
    if (size > sizeof bytes_ - length_) return false;
    std::memcpy(bytes_ + length_, data, size);
    length_ += size;
    if (ends_line) whole_.store(length_, std::memory_order_release);
    return true;
  }

  // Hands every byte not yet written to `write` (data, size; returns 0 or an
  // error code) and empties the buffer, written or not. Returns the error.
  template <class Write>
  int Flush(Write write) {
    const size_t from = written_.load(std::memory_order_relaxed);
    const int error = length_ > from ? write(bytes_ + from, length_ - from) : 0;
    length_ = 0;
    whole_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
    return error;
  }

  // Standard output's write on both platforms: `size` bytes appended, the
  // buffer flushed first when they do not fit behind what it holds, and
  // more than it holds written straight out. `Guard`, held while bytes move
  // out, keeps the handler from moving them at the same time. Returns 0 or
  // the first error code.
  template <class Guard, class Write>
  int Put(const char* data, size_t size, bool ends_line, Write write) {
    if (Append(data, size, ends_line)) return 0;
    const int error = FlushGuarded<Guard>(write);
    if (Append(data, size, ends_line)) return error;
    Guard guard;
    const int direct = write(data, size);
    return error != 0 ? error : direct;
  }
  template <class Guard, class Write>
  int FlushGuarded(Write write) {
    Guard guard;
    return Flush(write);
  }

  // The handler's part: hands the whole lines not yet written to `write`.
  // Lock-free atomics and the bytes behind them only, so safe in a signal
  // handler.
  template <class Write>
  void WriteWholeLines(Write write) {
    const size_t from = written_.load(std::memory_order_relaxed);
    const size_t to = whole_.load(std::memory_order_acquire);
    if (to <= from) return;  // a flushed partial line is not whole yet
    write(bytes_ + from, to - from);
    written_.store(to, std::memory_order_relaxed);
  }

 private:
  static_assert(std::atomic<size_t>::is_always_lock_free, "the signal handler reads these");
  char bytes_[65536];
  size_t length_ = 0;              // appended so far; the program's alone
  std::atomic<size_t> whole_{0};   // the end of the last whole line
  std::atomic<size_t> written_{0};  // written by the handler (Windows: the program goes on meanwhile)
};

}  // namespace platform
