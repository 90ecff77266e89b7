#include "platform/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
};

Sha256::Sha256() : state_(new State) {
  // No configuration file is read: the system's OpenSSL settings could
  // load modules (dlopen, which the static program cannot do safely) and
  // change nothing a SHA-256 needs.
  state_->failed = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1;
  if (!state_->failed) state_->context = EVP_MD_CTX_new();
  state_->failed = state_->failed || state_->context == nullptr ||
                   EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::Update(const void* data, size_t count) {
  if (!state_->failed && count > 0) state_->failed = EVP_DigestUpdate(state_->context, data, count) != 1;
}

bool Sha256::Finish(Sha256Digest* digest) {
  unsigned int size = 0;
  Sha256Digest result;
  if (state_->failed || EVP_DigestFinal_ex(state_->context, result.data(), &size) != 1 || size != result.size()) {
    state_->failed = true;
    return false;
  }
  state_->failed = true;  // finished: a second Finish has nothing to give
  *digest = result;
  return true;
}

}  // namespace platform
