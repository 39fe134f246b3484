// Pepper and knock-word tests. Expected values come from an independent
// computation: Python's hmac/hashlib for HKDF and Debian's argon2 command for
// Argon2id (the 16-byte salt passed as a byte argument; the test secrets were
// chosen so that it holds no zero byte):
//
//   def hkdf(ikm, salt, info, n):
//       prk = hmac.new(salt or b'\0'*32, ikm, sha256).digest(); out, t, i = b'', b'', 1
//       while len(out) < n:
//           t = hmac.new(prk, t + info + bytes([i]), sha256).digest(); out += t; i += 1
//       return out[:n]
//   def pepper(secret, pw):
//       s, p = NFKD(secret).encode(), NFKD(pw).encode()
//       salt = hkdf(b'KVX-41-REPRODUCIBLE-GRAIN|KVX41-PEPPER-DERIVATION-v1|' + s + b'|32',
//                   b'', b'KVX41-PEPPER-DERIVATION-v1-salt', 16)
//       return run(['argon2', salt, '-id', '-t', '4', '-k', '65536', '-p', '4', '-l', '32',
//                   '-r'], input=s + p)
//   def knock(pepper, account, n):
//       x = hkdf(pepper, account.encode() + b'plume-cedar-v1', b'knock-derivation', 4 * n)
//       return ' '.join(WORDS[int.from_bytes(x[4*i:4*i+4], 'big') % 2048] for i in range(n))
#include "internal/kvx41/core/pepper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/core/kvx41_internal.h"
#include "internal/kvx41/core/pepper_internal.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// A secret in composed form (U+00E8, U+00FB, U+00E9, U+00E0) and a passphrase
// with a compatibility character (U+01C4, NFKD "DZ" + U+030C) ...
constexpr std::string_view kSecret = "Cr\u00e8me br\u00fbl\u00e9e \u00e0 9h";
constexpr std::string_view kPassphrase = "\u01c4ungla";
// ... and the same texts already decomposed.
constexpr std::string_view kSecretNfd = "Cre\u0300me bru\u0302le\u0301e a\u0300 9h";
constexpr std::string_view kPassphraseNfkd = "DZ\u030cungla";

constexpr std::string_view kPepper =
    "47838f49cf498d1ee6be650a7df0f450976ed945c906fd8d022da9c75f3b4a21";
constexpr std::string_view kPepperNoPassphrase =
    "15eea5a30fc17e2ff5c42dfffd54bfa043d68bf403cfda8c3caf01dc4fc3e8ab";
constexpr std::string_view kAccount = "mira.tonel:oak-ivy-elm.zorv";

std::string hex(const Result<SecretBytes>& r) {
  return r ? crypto::HexEncode(r->get()) : "error: " + r.error().message();
}
std::string text(const Result<std::vector<std::string>>& r) {
  return r ? joinWords(*r) : "error: " + r.error().message();
}
Bytes iota(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

class PepperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }
};

TEST_F(PepperTest, SaltDependsOnTheSecretOnly) {
  auto salt = derivePepperSalt(kSecretNfd, kPassphraseNfkd);
  ASSERT_TRUE(salt);
  EXPECT_EQ(crypto::HexEncode(*salt), "7b268a237742d890bcebd4b49981563e");
}

// Composed and decomposed input give the same pepper; the passphrase changes
// it although the salt stays the same.
TEST_F(PepperTest, PepperMatchesIndependentArgon2id) {
  EXPECT_EQ(hex(DerivePepper(kSecret, kPassphrase)), kPepper);
  EXPECT_EQ(hex(DerivePepper(kSecretNfd, kPassphraseNfkd)), kPepper);
  EXPECT_EQ(hex(DerivePepper(kSecret, "")), kPepperNoPassphrase);
}

TEST_F(PepperTest, KnockWordsFromSecretMatchIndependentComputation) {
  EXPECT_EQ(text(DeriveKnockWords(kSecret, kPassphrase, kAccount, 12)),
            "system inherit change wine auction attend grant ten ridge foam notable crowd");
}

// Every account name salts its own words; an empty one leaves the suffix alone.
TEST_F(PepperTest, KnockWordsPerAccount) {
  const Bytes pepper = iota(32);
  struct Case {
    std::string account;
    std::string words;
  };
  const std::vector<Case> cases = {
      {std::string(kAccount),
       "banana thunder forum illness churn burst mind ship pretty wife anger auto"},
      {"other.user:ash-fir-yew.zorv",
       "runway loyal beauty pole luggage tank demise exile afford anxiety brand scatter"},
      {"", "grant group traffic message deposit balcony gravity tank feel extra seminar globe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(DeriveKnockWordsFromPepper(pepper, c.account, 12)), c.words) << c.account;
  }
}

TEST_F(PepperTest, ShorterRequestsArePrefixes) {
  const Bytes pepper = iota(32);
  auto six = DeriveKnockWordsFromPepper(pepper, kAccount, 6);
  auto twenty_four = DeriveKnockWordsFromPepper(pepper, kAccount, 24);
  ASSERT_TRUE(six);
  ASSERT_TRUE(twenty_four);
  ASSERT_EQ(twenty_four->size(), 24u);
  EXPECT_EQ(joinWords(*six), "banana thunder forum illness churn burst");
  EXPECT_EQ(std::vector<std::string>(twenty_four->begin(), twenty_four->begin() + 12),
            *DeriveKnockWordsFromPepper(pepper, kAccount, 12));
}

// Checks run in order: pepper presence, pepper length, then the word count.
TEST_F(PepperTest, RefusalsInCheckOrder) {
  const std::string count_msg = "error: word count must be even between 6 and 24";
  struct Case {
    size_t pepper_len;
    int count;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, 12, "error: pepper is empty"},
      {0, 7, "error: pepper is empty"},
      {31, 12, "error: pepper must be 32 bytes for HMAC-SHA256, got 31"},
      {33, 7, "error: pepper must be 32 bytes for HMAC-SHA256, got 33"},
      {32, 4, count_msg},
      {32, 7, count_msg},
      {32, 25, count_msg},
      {32, 26, count_msg},
      {32, -6, count_msg},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(DeriveKnockWordsFromPepper(iota(c.pepper_len), kAccount, c.count)), c.want)
        << c.pepper_len << " bytes, " << c.count << " words";
  }
}

TEST_F(PepperTest, PolicyRefusalIsWrappedOncePerLayer) {
  EXPECT_EQ(hex(DerivePepper("12345678", "")),
            "error: invalid master secret: secret cannot be numbers only - please include "
            "letters or symbols");
  EXPECT_EQ(text(DeriveKnockWords("short", "", kAccount, 12)),
            "error: failed to derive pepper: invalid master secret: secret must be at least 8 "
            "characters");
}

}  // namespace
}  // namespace kvx::core
