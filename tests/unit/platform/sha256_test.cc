// SHA-256 through the system's implementation (Nettle, CNG): the known
// digests, whole and fed in pieces that straddle the 64-byte blocks.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/sum_list.h"

namespace {

struct Vector {
  const char* what;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits, two blocks once padded", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsInOnePiece) {
  for (const Vector& v : kVectors) {
    platform::Sha256Digest digest{};
    ASSERT_TRUE(platform::Sha256Of(v.message.data(), v.message.size(), &digest)) << v.what;
    EXPECT_EQ(DigestHex(digest), v.digest) << v.what;
  }
}

TEST(Sha256, KnownDigestsFedInPieces) {
  // Pieces of 0 to 129 bytes in turn, so every offset within a block is a
  // boundary somewhere, and an empty piece changes nothing.
  for (const Vector& v : kVectors) {
    platform::Sha256 hash;
    size_t at = 0;
    for (size_t piece = 0; at < v.message.size(); piece = (piece + 1) % 130) {
      const size_t take = std::min(v.message.size() - at, piece);
      hash.Update(v.message.data() + at, take);
      at += take;
    }
    platform::Sha256Digest digest{};
    ASSERT_TRUE(hash.Finish(&digest)) << v.what;
    EXPECT_EQ(DigestHex(digest), v.digest) << v.what;
  }
}

}  // namespace
