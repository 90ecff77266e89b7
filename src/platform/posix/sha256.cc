#include "platform/sha256.h"

#include <nettle/sha2.h>

namespace platform {

// Nettle's SHA-256: a small, maintained library that links into the static
// program alone (libcrypto's static library brings loaders and name lookups
// the static program cannot use safely).
struct Sha256::State {
  sha256_ctx context;
  bool finished = false;
};

Sha256::Sha256() : state_(new State) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t count) {
  if (!state_->finished && count > 0) sha256_update(&state_->context, count, static_cast<const uint8_t*>(data));
}

bool Sha256::Finish(Sha256Digest* digest) {
  if (state_->finished) return false;  // a second Finish has nothing to give
  state_->finished = true;
  sha256_digest(&state_->context, digest->size(), digest->data());
  return true;
}

}  // namespace platform
