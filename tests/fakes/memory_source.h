// The archive source seam's one fake: bytes in memory as a file (read at
// positions) or a stream (read in order, in pieces of up to 4 KiB), whose
// read number `fail_at` fails with the given code (0: none fails). *reads
// counts the reads made; it outlives the source, which the reader may drop.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_source.h"

namespace fakes {

class MemorySource : public ArchiveSource {
 public:
  MemorySource(const std::string& bytes, bool stream, int fail_at, int* reads, int code)
      : bytes_(bytes), stream_(stream), fail_at_(fail_at), reads_(reads), code_(code) {
    *reads_ = 0;
  }
  int64_t Size() const override { return stream_ ? -1 : static_cast<int64_t>(bytes_.size()); }
  int64_t ReadAt(void* buffer, size_t count, int64_t offset, int* error) override {
    if (stream_ || offset < 0) std::abort();  // the reader asked a stream for a position
    return Give(buffer, count, static_cast<size_t>(offset), error);
  }
  int64_t ReadSome(void* buffer, size_t count, int* error) override {
    if (!stream_) std::abort();
    const int64_t got = Give(buffer, std::min<size_t>(count, 4096), at_, error);
    if (got > 0) at_ += static_cast<size_t>(got);
    return got;
  }

 private:
  int64_t Give(void* buffer, size_t count, size_t at, int* error) {
    if (++*reads_ == fail_at_) {
      *error = code_;
      return -1;
    }
    *error = 0;
    const size_t n = at >= bytes_.size() ? 0 : std::min(count, bytes_.size() - at);
    if (n > 0) std::memcpy(buffer, bytes_.data() + at, n);
    return static_cast<int64_t>(n);
  }
  const std::string& bytes_;
  bool stream_;
  int fail_at_;
  int* reads_;
  int code_;
  size_t at_ = 0;
};

}  // namespace fakes
