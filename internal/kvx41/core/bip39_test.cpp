// BIP-39 mnemonic tests: the standard's all-zero vectors, agreement with an
// independent implementation (Debian's python3-mnemonic, with Python's
// hashlib for PBKDF2 and SHAKE256), the checksum check and the debug lines.
#include "internal/kvx41/core/bip39.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/core/bip39_internal.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

constexpr std::string_view kSecret = "Cr\u00e8me br\u00fbl\u00e9e \u00e0 9h";
constexpr std::string_view kPassphrase = "\u01c4ungla";

std::string text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

std::vector<std::string> splitAtSpaces(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string repeat(const std::string& word, int n, const std::string& last) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " ";
  return out + last;
}

// Runs a Python program with Debian's interpreter and returns its output
// lines. The program reads its cases from the file named by argv[1].
std::vector<std::string> runPython(const std::string& program, const std::string& input) {
  char dir[] = "/tmp/bip39_test_XXXXXX";
  if (mkdtemp(dir) == nullptr) return {"mkdtemp failed"};
  const std::string script = std::string(dir) + "/check.py";
  const std::string data = std::string(dir) + "/cases.txt";
  std::ofstream(script) << program;
  std::ofstream(data) << input;
  const std::string cmd = "/usr/bin/python3 " + script + " " + data + " 2>&1";
  std::vector<std::string> lines;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    pclose(p);
  }
  std::remove(script.c_str());
  std::remove(data.c_str());
  rmdir(dir);
  return lines;
}

class Bip39Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }
};

TEST_F(Bip39Test, AllZeroVectorsOfTheStandard) {
  EXPECT_EQ(text(DeriveBIP39MnemonicFromEntropy(Bytes(16, 0), 12)), repeat("abandon", 11, "about"));
  EXPECT_EQ(text(DeriveBIP39MnemonicFromEntropy(Bytes(32, 0), 24)), repeat("abandon", 23, "art"));
}

TEST_F(Bip39Test, WordCountOtherThan12Or24IsRefused) {
  for (int64_t count :
       {int64_t{0}, int64_t{11}, int64_t{13}, int64_t{18}, int64_t{-12}, int64_t{4294967308}}) {
    const std::string message =
        "invalid BIP39 word count: " + std::to_string(count) + " (must be 12 or 24)";
    EXPECT_EQ(text(DeriveBIP39MnemonicFromEntropy(Bytes(32, 0), count)), "error: " + message);
    if (count > INT32_MAX) continue;  // the secret road takes an int

    // From a secret the debug header comes before the refusal.
    testing::internal::CaptureStdout();
    auto r = DeriveBIP39Mnemonic(kSecret, "", static_cast<int>(count), /*debug=*/true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n=== BIP39 DERIVATION DEBUG ===\n");
    EXPECT_EQ(text(r), "error: " + message);
  }
}

TEST_F(Bip39Test, TwelveAndTwentyFourWordsShareTheirEntropyPrefix) {
  auto w12 = DeriveBIP39Mnemonic(kSecret, kPassphrase, 12);
  auto w24 = DeriveBIP39Mnemonic(kSecret, kPassphrase, 24);
  ASSERT_TRUE(w12 && w24);
  // Words 1-11 come from the first 121 entropy bits; word 12 holds checksum bits.
  const auto a = splitAtSpaces(*w12);
  const auto b = splitAtSpaces(*w24);
  ASSERT_EQ(a.size(), 12u);
  ASSERT_EQ(b.size(), 24u);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 11, b.begin()));
  EXPECT_NE(a[11], b[11]);
}

TEST_F(Bip39Test, AgreesWithIndependentImplementation) {
  // Each case line: "S <secret hex> <passphrase hex> <count>" (derivation
  // from a secret) or "E <entropy hex> <count>" (derivation from entropy),
  // followed by our mnemonic. The program prints the mnemonic it expects and
  // whether it accepts ours.
  static constexpr char kProgram[] = R"(
import hashlib, sys, unicodedata
from mnemonic import Mnemonic
m = Mnemonic('english')
for line in open(sys.argv[1]):
    kind, rest = line.split(' ', 1)
    if kind == 'S':
        s, p, n, ours = rest.split(' ', 3)
        nfkd = lambda h: unicodedata.normalize('NFKD', bytes.fromhex(h).decode()).encode()
        ent = hashlib.pbkdf2_hmac('sha512', nfkd(s), b'mnemonic' + nfkd(p), 2048)[:int(n) * 4 // 3]
    else:
        e, n, ours = rest.split(' ', 2)
        e, size = bytes.fromhex(e), int(n) * 4 // 3
        ent = e[:size] if len(e) >= size else hashlib.shake_256(e).digest(size)
    print(m.to_mnemonic(ent), m.check(ours.strip()))
)";
  struct Case {
    std::string line;
    Result<std::string> ours;
  };
  Bytes proof(32);
  for (size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<uint8_t>(0xa5 ^ (i * 37));
  const std::string proof_hex = crypto::HexEncode(proof);
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string secret_hex = crypto::HexEncode(crypto::AsBytes(kSecret));
  const std::string pass_hex = crypto::HexEncode(crypto::AsBytes(kPassphrase));
  const std::string ascii_hex = crypto::HexEncode(crypto::AsBytes("correct horse battery"));
  std::vector<Case> cases;
  for (int n : {12, 24}) {
    const std::string count = " " + std::to_string(n);
    // 32-byte proof: unchanged for 24 words, its first half for 12.
    cases.push_back({"E " + proof_hex + count, DeriveBIP39MnemonicFromEntropy(proof, n)});
    // Shorter than needed: SHAKE256 of the input.
    cases.push_back(
        {"E " + crypto::HexEncode(eight) + count, DeriveBIP39MnemonicFromEntropy(eight, n)});
    cases.push_back(
        {"S " + secret_hex + " " + pass_hex + count, DeriveBIP39Mnemonic(kSecret, kPassphrase, n)});
    cases.push_back(
        {"S " + ascii_hex + " " + count, DeriveBIP39Mnemonic("correct horse battery", "", n)});
  }
  std::string input;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.ours) << c.line << ": " << c.ours.error().message();
    input += c.line + " " + *c.ours + "\n";
  }
  const auto lines = runPython(kProgram, input);
  ASSERT_EQ(lines.size(), cases.size()) << (lines.empty() ? "" : lines.front());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(*cases[i].ours + " True", lines[i]) << cases[i].line;
}

TEST_F(Bip39Test, ChecksumBitsBelowTheLastWordNeverReachAWord) {
  // 12 words use 132 of 136 bits: the byte after the entropy only lends its
  // top 4 bits to the last word.
  Bytes low_set(17, 0xff);
  Bytes low_clear(17, 0xff);
  low_clear[16] = 0xf0;
  auto a = convertToBIP39Words(low_set, 12);
  auto b = convertToBIP39Words(low_clear, 12);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->back(), "zoo");
}

TEST_F(Bip39Test, ChecksumCheck) {
  const std::string valid12 = repeat("abandon", 11, "about");
  const std::string valid24 = repeat("abandon", 23, "art");
  struct Case {
    std::string words;
    bool valid;
  };
  const std::vector<Case> cases = {
      {valid12, true},
      {valid24, true},
      {repeat("ABANDON", 11, "About"), true},
      {repeat("abandon", 11, "abandon"), false},  // list word, wrong checksum bits
      {repeat("abandon", 23, "about"), false},
      {valid12 + " abandon", false},                 // 13 words
      {repeat("abandon", 8, "about"), false},        // 9 words
      {repeat("abandon", 10, "zorv about"), false},  // not a list word
      {repeat("abandon", 11, "about "), true},       // the split drops the space
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerifyBIP39Checksum(splitAtSpaces(c.words)), c.valid) << c.words;
  // A word carrying white space is not a list word.
  auto padded = splitAtSpaces(valid12);
  padded[3] += " ";
  EXPECT_FALSE(VerifyBIP39Checksum(padded));
}

TEST_F(Bip39Test, DebugLines) {
  testing::internal::CaptureStdout();
  auto r = DeriveBIP39Mnemonic(kSecret, kPassphrase, 12, /*debug=*/true);
  const std::string derive_out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error().message();
  // Entropy 8cb590bd..., SHA-256 of it starts with 4d (from Python's hashlib).
  EXPECT_EQ(derive_out,
            "\n=== BIP39 DERIVATION DEBUG ===\n"
            "Word count: 12\nEntropy bytes: 16\nChecksum bits: 4\n"
            "First entropy byte: (hidden)\nHash first byte: 4d\nChecksum value: 04\n"
            "Final checksum byte: 40\n"
            "[DEBUG] Checksum verification: expected=04, actual=04\n");

  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const std::vector<Case> cases = {
      {splitAtSpaces(repeat("abandon", 10, "Zorv about")),
       "[DEBUG] Word not in wordlist at position 11: Zorv\n"},
      {splitAtSpaces(repeat("abandon", 12, "about")),
       "[DEBUG] Invalid word count for BIP39 checksum: 13\n"},
      {splitAtSpaces(repeat("abandon", 23, "abandon")),
       "[DEBUG] Checksum verification: expected=66, actual=00\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(VerifyBIP39Checksum(c.words, /*debug=*/true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST_F(Bip39Test, NoDebugLinesWhenDisabled) {
  testing::internal::CaptureStdout();
  auto r = DeriveBIP39Mnemonic(kSecret, kPassphrase, 24);
  EXPECT_FALSE(VerifyBIP39Checksum(splitAtSpaces("abandon")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(text(r),
            "million prosper consider barrel bench lab page scorpion reduce harvest often flag "
            "leg deal battle deal junk sun genuine marine mystery seven elevator amused");
}

}  // namespace
}  // namespace kvx::core
