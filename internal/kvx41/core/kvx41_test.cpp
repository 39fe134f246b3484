// KVX-41 pipeline tests. Expected mnemonics of the full pipeline come from an
// independent computation: Python's hashlib/hmac for HKDF and SHA-256 and
// Debian's argon2 command for Argon2id (the salt passed as a byte argument):
//
//   def hkdf(ikm, salt, info, n):
//       prk = hmac.new(salt or b'\0'*32, ikm, sha256).digest(); out, t, i = b'', b'', 1
//       while len(out) < n:
//           t = hmac.new(prk, t + info + bytes([i]), sha256).digest(); out += t; i += 1
//       return out[:n]
//   def wallet(secret, pw, n, stretch, ctx):
//       s, p = NFKD(secret).encode(), NFKD(pw).encode()
//       salt = hkdf(b'KVX-41-REPRODUCIBLE-GRAIN|' + s + b'|%d|' % n + ctx.encode() + b'|' + p
//                   + b'|%d' % stretch, b'', b'KVX41-salt-derivation', 32)
//       d = run(['argon2', salt, '-id', '-t', '8', '-m', '18', '-p', '4', '-l', '64', '-r'],
//               input=s + p)                                  # 64 raw bytes
//       for i in range(stretch):
//           d = sha256(d + i.to_bytes(4, 'big')).digest()[:min(len(d), 32)]
//       x = hkdf(d, salt, b'KVX41-word-derivation', 4 * n)
//       return ' '.join(WORDS[(int.from_bytes(x[4*i:4*i+4], 'big') ^ (i * 0x9E3779B1
//                              & 0xffffffff)) % 2048] for i in range(n))
//
// Each pipeline run costs one Argon2id over 256 MiB, so those tests are few.
#include "internal/kvx41/core/kvx41.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// One secret and passphrase in composed form (U+00E8, U+00FB, U+00E9, U+00E0)
// and with a compatibility character (U+01C4, NFKD "DZ" + U+030C) ...
constexpr std::string_view kSecret = "Cr\u00e8me br\u00fbl\u00e9e \u00e0 9h";
constexpr std::string_view kPassphrase = "\u01c4ungla";
// ... and the same texts already decomposed.
constexpr std::string_view kSecretNfd = "Cre\u0300me bru\u0302le\u0301e a\u0300 9h";
constexpr std::string_view kPassphraseNfkd = "DZ\u030cungla";

constexpr std::string_view kWallet9 =
    "coffee taste always rare digital accuse remember pass become";

std::string hex(const Result<Bytes>& r) {
  return r ? crypto::HexEncode(*r) : "error: " + r.error().message();
}
std::string text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }
Bytes iota(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

class Kvx41Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }
};

TEST_F(Kvx41Test, WordPositionsMixIndexWithBigEndianGroups) {
  // Zero entropy leaves only the mixing term: positions 0, 433, 866, ...
  auto words = generateWordsFromEntropy(Bytes(36, 0), 9);
  ASSERT_TRUE(words);
  EXPECT_EQ(joinWords(*words), "abandon curtain hobby pen sudden attitude dynamic kit rain");

  // Word 0 has no mixing term, so its position is the group's low 11 bits:
  // the last byte of a group is the least significant one.
  struct Case {
    Bytes group;
    std::string word;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x00, 0x01}, "ability"},
      {{0x01, 0x00, 0x00, 0x00}, "abandon"},
      {{0x00, 0x00, 0x07, 0xff}, "zoo"},
      {{0xff, 0xff, 0xf8, 0x00}, "abandon"},
  };
  for (const auto& c : cases) {
    auto w = generateWordsFromEntropy(c.group, 1);
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)[0], c.word) << crypto::HexEncode(c.group);
  }

  // Bytes beyond 4 × count are ignored; too few bytes fail.
  Bytes longer(36, 0);
  longer.resize(50, 0xab);
  EXPECT_EQ(joinWords(*generateWordsFromEntropy(longer, 9)), joinWords(*words));
  auto short_input = generateWordsFromEntropy(Bytes(36, 0), 10);
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().message(), "insufficient entropy: need 40 bytes, have 36");
}

TEST_F(Kvx41Test, MnemonicFromEntropyHashesAllOfIt) {
  EXPECT_EQ(text(DeriveMnemonicFromEntropy(Bytes(32, 0), 9)),
            "motion kid avocado twist bean scan purchase issue west");
  EXPECT_EQ(text(DeriveMnemonicFromEntropy(Bytes(32, 0), 0)), "");

  // Every input byte counts, also past the 32nd.
  Bytes wide(64, 0);
  wide[63] = 1;
  auto from_wide = DeriveMnemonicFromEntropy(wide, 9);
  ASSERT_TRUE(from_wide);
  EXPECT_NE(*from_wide, *DeriveMnemonicFromEntropy(Bytes(64, 0), 9));

  // A longer mnemonic extends the shorter one: the words come from one stream.
  auto w27 = DeriveMnemonicFromEntropy(iota(32), 27);
  auto w9 = DeriveMnemonicFromEntropy(iota(32), 9);
  ASSERT_TRUE(w27 && w9);
  EXPECT_TRUE(w27->starts_with(*w9 + " "));
}

TEST_F(Kvx41Test, MnemonicFromEntropyRefusals) {
  struct Case {
    size_t bytes;
    int64_t count;
    std::string message;
  };
  const std::vector<Case> cases = {
      {31, 9, "entropy too short: need at least 32 bytes"},
      {0, 9, "entropy too short: need at least 32 bytes"},
      {32, -1, "invalid word count: -1 (must be 0 or more)"},
      {32, kMaxEntropyWordCount + 1, "invalid word count: 1048577 (must be at most 1048576)"},
      // Beyond int range the count is named as given, not cut down.
      {32, 5000000000, "invalid word count: 5000000000 (must be at most 1048576)"},
      {32, INT64_MIN, "invalid word count: -9223372036854775808 (must be 0 or more)"},
  };
  for (const auto& c : cases) {
    auto r = DeriveMnemonicFromEntropy(Bytes(c.bytes, 0), c.count);
    ASSERT_FALSE(r) << c.bytes << " bytes, " << c.count << " words";
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(Kvx41Test, StretchChainsTruncatedSha256) {
  const Bytes d = iota(64);
  EXPECT_EQ(stretchEntropy(d, 0), d);
  EXPECT_EQ(stretchEntropy(d, -3), d);
  EXPECT_EQ(crypto::HexEncode(stretchEntropy(d, 1)),
            "926a33148745e412d1b93cfd3829786181935e93ebabb9ae5d42222fd2dfc8a2");
  EXPECT_EQ(crypto::HexEncode(stretchEntropy(d, 2)),
            "595f024b77d826e6b339802212f7298db1aa569eab055516926f4999e7d4ff2f");
  // Input shorter than a digest keeps its length.
  EXPECT_EQ(crypto::HexEncode(stretchEntropy(iota(16), 2)), "6e60dd3a8c2efd7a19df4cc575eb37ca");
}

TEST_F(Kvx41Test, SaltBindsEveryParameterAfterNormalisation) {
  EXPECT_EQ(hex(deriveDerivationSalt(kSecret, kPassphrase, 9, 0, walletContext())),
            "8ae11486a9e7eef0abbff6e2f44cac44e8fab984334eee08d7416abad0a26d18");
  EXPECT_EQ(hex(deriveDerivationSalt(kSecretNfd, kPassphraseNfkd, 9, 0, walletContext())),
            "8ae11486a9e7eef0abbff6e2f44cac44e8fab984334eee08d7416abad0a26d18");
  // An empty passphrase leaves its field empty: "...|KVX41-WALLET-001||3".
  EXPECT_EQ(hex(deriveDerivationSalt("password123", "", 27, 3, "KVX41-WALLET-001")),
            "11644a4138e2509b1abf4ddc8ceb6adc988d4ba292422b90e547955861776322");
}

TEST_F(Kvx41Test, RefusalsBeforeAnyStretching) {
  struct Case {
    std::string name;
    Result<std::string> result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"identity 0", DeriveIdentityMnemonic(kSecret, "", 0),
       "invalid identity index: 0 (must be 1-999)"},
      {"identity 1000", DeriveIdentityMnemonic(kSecret, "", 1000),
       "invalid identity index: 1000 (must be 1-999)"},
      // The secret policy's errors reach the caller unwrapped.
      {"wallet short", DeriveWalletMnemonic("1234567", "", 9, 0),
       "secret must be at least 8 characters"},
      {"base digits", DeriveBaseIdentityMnemonic("12345678", ""),
       "secret cannot be numbers only - please include letters or symbols"},
      {"identity short", DeriveIdentityMnemonic("abc", "", 5),
       "secret must be at least 8 characters"},
      {"wallet negative", DeriveWalletMnemonic(kSecret, "", -1, 0),
       "invalid word count: -1 (must be 0 or more)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().message(), c.message) << c.name;
  }
}

TEST_F(Kvx41Test, WalletMatchesIndependentComputation) {
  EXPECT_EQ(text(DeriveWalletMnemonic(kSecret, kPassphrase, 9, 0)), kWallet9);
  // The same texts typed decomposed normalise to the same input.
  EXPECT_EQ(text(DeriveWalletMnemonic(kSecretNfd, kPassphraseNfkd, 9, 0)), kWallet9);
  EXPECT_EQ(text(DeriveWalletMnemonic(kSecret, kPassphrase, 9, 1)),
            "slush unusual candy season analyst balcony online shoulder like");
}

TEST_F(Kvx41Test, WordCountIsPartOfTheSalt) {
  auto w18 = DeriveWalletMnemonic(kSecret, kPassphrase, 18, 0);
  ASSERT_TRUE(w18) << w18.error().message();
  EXPECT_EQ(std::ranges::count(*w18, ' '), 17);
  EXPECT_FALSE(w18->starts_with(kWallet9));
}

TEST_F(Kvx41Test, IdentityMnemonicsMatchIndependentComputation) {
  EXPECT_EQ(text(DeriveBaseIdentityMnemonic(kSecret, kPassphrase)),
            "episode genius interest neglect jacket spider oak armed exit");
  EXPECT_EQ(text(DeriveIdentityMnemonic(kSecret, kPassphrase, 7)),
            "chef clutch glance cement mechanic virtual proof luggage broken");
}

TEST_F(Kvx41Test, WalletWordCountLimits) {
  EXPECT_EQ(text(DeriveWalletMnemonic(kSecret, "", 0, 0)), "");
  // HKDF-SHA-256 yields at most 8160 bytes, i.e. 2040 words.
  EXPECT_EQ(text(DeriveWalletMnemonic(kSecret, "", 2041, 0)),
            "error: entropy expansion failed: hkdf expansion failed: hkdf: entropy limit reached");
}

TEST_F(Kvx41Test, ValidWordCountsByMode) {
  const std::vector<int> kvx41(ValidWordCounts("kvx41").begin(), ValidWordCounts("kvx41").end());
  const std::vector<int> bip39(ValidWordCounts("bip39").begin(), ValidWordCounts("bip39").end());
  EXPECT_EQ(kvx41, (std::vector<int>{9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99}));
  EXPECT_EQ(bip39, (std::vector<int>{12, 24}));
  EXPECT_TRUE(ValidWordCounts("KVX41").empty());
}

}  // namespace
}  // namespace kvx::core
