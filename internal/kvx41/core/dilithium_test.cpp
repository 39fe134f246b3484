#include "internal/kvx41/core/dilithium.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "pkg/shared/base/crypto.h"

namespace kvx::core {
namespace {

// Arbitrary bytes as a private key: s1 and s2 then hold coefficients down to
// −5, which no key generation makes. The expected digest comes from a plain
// computation of the same key (direct interpolation and schoolbook products,
// in the cross-language test's code); real key pairs are compared with an
// independent Dilithium build there.
TEST(Dilithium, PublicKeyOfArbitraryBytes) {
  const Bytes sk = crypto::Shake256(crypto::AsBytes("dilithium test key"), 4864);
  auto pk = DilithiumPublicKeyFromPrivate(sk);
  ASSERT_TRUE(pk) << pk.error().message();
  ASSERT_EQ(pk->size(), kDilithiumPublicKeySize);
  EXPECT_TRUE(std::equal(sk.begin(), sk.begin() + 32, pk->begin()));  // rho
  EXPECT_EQ(crypto::HexEncode(crypto::Sha256(*pk)),
            "ff1177c0cc9c8737c200121e90fab7686f63af1ec7ac923037e687ff5b15d65f");
}

TEST(Dilithium, WrongSizeRefused) {
  for (size_t size : {0, 4863, 4865, 4896}) {
    auto pk = DilithiumPublicKeyFromPrivate(Bytes(size, 0));
    ASSERT_FALSE(pk) << size;
    EXPECT_EQ(pk.error().message(),
              "dilithium private key must be 4864 bytes, got " + std::to_string(size));
  }
}

}  // namespace
}  // namespace kvx::core
