// Known-answer tests against published vectors (FIPS 180/202, RFC 5869,
// RFC 6070-style PBKDF2 vectors) and values printed by independent tools
// (Python's hashlib/hmac, Debian's argon2 command).
#include "pkg/shared/base/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace kvx::crypto {
namespace {

std::string hex(const Result<Bytes>& r) {
  return r ? HexEncode(*r) : "error: " + r.error().message();
}
Bytes unhex(std::string_view s) { return *HexDecode(s); }

TEST(Crypto, Digests) {
  const auto abc = AsBytes("abc");
  EXPECT_EQ(HexEncode(Sha256(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(Sha3_256(abc)),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(HexEncode(Sha512(abc)).substr(0, 32), "ddaf35a193617abacc417349ae204131");
  EXPECT_EQ(HexEncode(Sha3_512(abc)).substr(0, 32), "b751850b1a57168a5693cd924b6b096e");
  EXPECT_EQ(HexEncode(Shake256(abc, 40)),
            "483366601360a8771c6863080cc4114d8db44530f8f1e1ee4f94ea37e78b5739d5a15bef186a5386");
  EXPECT_TRUE(Shake256(abc, 0).empty());
  EXPECT_EQ(HexEncode(Shake128(abc, 40)),
            "5881092dd818bf5cf8a3ddb793fbcba74097d5c526a6d35f97b83351940f2cc844c50af32acd3f2c");
  EXPECT_EQ(HexEncode(Shake128({}, 32)),
            "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

// RFC 8032, section 7.1, tests 1 and 3; a seed of the wrong length fails.
TEST(Crypto, Ed25519PublicKey) {
  EXPECT_EQ(hex(Ed25519PublicKey(
                unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(hex(Ed25519PublicKey(
                unhex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"))),
            "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
  EXPECT_FALSE(Ed25519PublicKey(Bytes(31, 1)));
  EXPECT_FALSE(Ed25519PublicKey(Bytes(33, 1)));
}

TEST(Crypto, Hmac) {
  const auto key = AsBytes("key");
  const auto msg = AsBytes("The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(HexEncode(Hmac(Hash::kSha256, key, msg)),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(HexEncode(Hmac(Hash::kSha3_256, key, msg)),
            "8c6e0683409427f8931711b10ca92a506eb1fafa48fadd66d76126f47ac2c333");
}

TEST(Crypto, HkdfRfc5869) {
  const Bytes ikm(22, 0x0b);
  // Test case 1: salt and info given.
  EXPECT_EQ(hex(Hkdf(Hash::kSha256, ikm, unhex("000102030405060708090a0b0c"),
                     unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
            "34007208d5b887185865");
  // Test case 3: no salt means hash-length zeros, empty info.
  EXPECT_EQ(hex(Hkdf(Hash::kSha256, ikm, {}, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
            "9d201395faa4b61a96c8");
  EXPECT_TRUE(Hkdf(Hash::kSha256, ikm, {}, {}, 255 * 32).has_value());
  auto too_long = Hkdf(Hash::kSha256, ikm, {}, {}, 255 * 32 + 1);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "hkdf: entropy limit reached");
  EXPECT_FALSE(Hkdf(Hash::kSha3_256, ikm, {}, {}, 255 * 32 + 1));
  // An empty input key is a valid (empty) HMAC key; value from Python's hmac.
  EXPECT_EQ(hex(Hkdf(Hash::kSha3_256, {}, AsBytes("salt"), AsBytes("info"), 32)),
            "e7dd3d68484030723b2349cbe7dc75d3ac2f3a31f59ebfe241825152863d3b9c");
}

TEST(Crypto, Pbkdf2) {
  EXPECT_EQ(hex(Pbkdf2(Hash::kSha256, AsBytes("password"), AsBytes("salt"), 4096, 32)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
  EXPECT_EQ(hex(Pbkdf2(Hash::kSha512, AsBytes("password"), AsBytes("salt"), 2, 64)),
            "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
            "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e");
}

// PBKDF2-HMAC-SHA-256 takes its own route; it must agree with OpenSSL's
// general one around every length that changes how HMAC and SHA-256 pad:
// keys up to and over one block, salts whose counter spills into a second
// block, outputs inside, at and over one digest.
TEST(Crypto, Pbkdf2Sha256MatchesOpenSsl) {
  struct Case {
    size_t password_len, salt_len;
    uint32_t iterations;
    size_t out_len;
  };
  const Case cases[] = {
      {0, 0, 1, 32},    {8, 4, 2, 32},     {64, 16, 1000, 32}, {65, 55, 3, 31}, {200, 56, 7, 33},
      {23, 60, 10, 64}, {32, 100, 5, 100}, {1, 15, 600, 1},    {63, 64, 2, 96}, {27, 33, 4096, 32},
  };
  for (const Case& c : cases) {
    Bytes password(c.password_len), salt(c.salt_len);
    for (size_t i = 0; i < password.size(); ++i) password[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i * 13 + 5);
    Bytes want(c.out_len);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                static_cast<int>(password.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(c.iterations),
                                EVP_sha256(), static_cast<int>(want.size()), want.data()),
              1);
    EXPECT_EQ(hex(Pbkdf2(Hash::kSha256, password, salt, c.iterations, c.out_len)), HexEncode(want))
        << "password " << c.password_len << ", salt " << c.salt_len << ", iterations "
        << c.iterations << ", out " << c.out_len;
  }
}

TEST(Crypto, Argon2idMatchesReferenceTool) {
  // echo -n password | argon2 somesalt -id -t 2 -m 16 -p 4 -l 32 -r
  EXPECT_EQ(hex(Argon2id(AsBytes("password"), AsBytes("somesalt"), {2, 1 << 16, 4, 32})),
            "1a9677b0afe81fda7b548895e7a1bfeb8668ffc19a530e37e088a668fab1c02a");
  // echo -n "pässwörd" | argon2 saltsaltsalt -id -t 3 -m 12 -p 2 -l 64 -r
  EXPECT_EQ(hex(Argon2id(AsBytes("pässwörd"), AsBytes("saltsaltsalt"), {3, 1 << 12, 2, 64})),
            "06bc178dc31266dc7865aaa97f9e72a271790377081f77855f46b31681dc09ca"
            "b21bff6780781b6187b5580eb3ab9b5d78f1f4abf01fa44d282ebdb00d3062de");
  EXPECT_FALSE(Argon2id(AsBytes("password"), AsBytes("short"), {2, 1 << 16, 4, 32}));
}

TEST(Crypto, HexAndCompare) {
  EXPECT_EQ(hex(HexDecode("00fFa0")), "00ffa0");
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abc")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abd")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abcd")));
  auto r = RandomBytes(32);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 32u);
}

TEST(Error, WrapKeepsKindAndFormsContext) {
  const Error inner("file not found", ErrorKind::kNotFound);
  const Error outer = Error::Wrap("load failed", Error::Wrap("open", inner));
  EXPECT_EQ(outer.message(), "load failed: open: file not found");
  EXPECT_TRUE(outer.Is(ErrorKind::kNotFound));
}

}  // namespace
}  // namespace kvx::crypto
