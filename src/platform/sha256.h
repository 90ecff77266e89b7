// SHA-256 from a maintained implementation: Nettle on POSIX, the system's
// CNG (bcrypt) on Windows. Nothing of the hash is written here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

// One digest, fed in pieces of any size: Update as often as needed, then
// Finish once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t count);
  // The digest of every byte fed. False when the library failed at any
  // step (it could not set up or take data); `digest` is then untouched.
  bool Finish(Sha256Digest* digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of one buffer.
inline bool Sha256Of(const void* data, size_t count, Sha256Digest* digest) {
  Sha256 hash;
  hash.Update(data, count);
  return hash.Finish(digest);
}

}  // namespace platform
