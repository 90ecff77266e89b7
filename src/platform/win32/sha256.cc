#include "platform/sha256.h"
#include "platform/win32/os_calls.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace platform {

namespace {

// The provider is opened once for the process and never closed: opening it
// costs more than hashing a small file.
BCRYPT_ALG_HANDLE Algorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = os::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return BCRYPT_SUCCESS(status) ? handle : nullptr;
  }();
  return algorithm;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
};

Sha256::Sha256() : state_(new State) {
  // The system allocates the hash object itself (no buffer given).
  state_->failed = Algorithm() == nullptr ||
                   !BCRYPT_SUCCESS(os::BCryptCreateHash(Algorithm(), &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) os::BCryptDestroyHash(state_->hash);
}

void Sha256::Update(const void* data, size_t count) {
  // BCryptHashData takes at most a ULONG at once.
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (!state_->failed && count > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(count, 0x40000000));
    state_->failed = !BCRYPT_SUCCESS(os::BCryptHashData(state_->hash, bytes, piece, 0));
    bytes += piece;
    count -= piece;
  }
}

bool Sha256::Finish(Sha256Digest* digest) {
  Sha256Digest result;
  if (state_->failed ||
      !BCRYPT_SUCCESS(os::BCryptFinishHash(state_->hash, result.data(), static_cast<ULONG>(result.size()), 0))) {
    state_->failed = true;
    return false;
  }
  state_->failed = true;  // finished: a second Finish has nothing to give
  *digest = result;
  return true;
}

}  // namespace platform
