/*
 * Tests the built-in lists against the source tree and the manifest, and the parsing and
 * verification helpers against small made-up inputs. A global environment runs the start-up load
 * before the first test, which the tests reading loaded words depend on. One table of expected
 * properties drives the checks of the real lists, while the helper tests pass their own text,
 * digest and count and so need no module state.
 */
#include "pkg/shared/wordlists/wordlists.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists_internal.h"

namespace kvx::wordlists {
namespace {

// The program entry runs the start-up load before anything else.
class StartupLoad : public ::testing::Environment {
 public:
  // A failed assertion here marks the run as failed, so a broken start-up load shows up even when
  // the selected tests never touch the loaded words.
  void SetUp() override { ASSERT_TRUE(InitWordlists().has_value()); }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. The framework takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const kStartupLoad =
    ::testing::AddGlobalTestEnvironment(new StartupLoad);

// Binary mode keeps line endings as stored, which the byte comparison needs. A file that cannot be
// opened gives an empty string, so the caller's comparison with non-empty built-in text fails.
std::string readSourceFile(const std::string& rel) {
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha3Hex(std::string_view text) {
  return crypto::HexEncode(crypto::Sha3_512(crypto::AsBytes(text)));
}

struct RealList {
  const char* name;
  const char* file;
  size_t bytes;
  size_t count;
  size_t min_len;
  size_t max_len;
  bool capitalised;
  bool final_newline;
  // A function pointer delays access until a test calls it, after the start-up load.
  const std::vector<std::string>& (*words)();
};

// The order matters: the manifest test pairs entries with rows by index. The sizes fit together:
// 61359 bytes for 9000 first names, less one separator byte each, leaves about 5.8 letters per
// name, inside the 5 to 7 range.
const RealList kRealLists[] = {
    {"firstname", "firstname.txt", 61359, 9000, 5, 7, true, true, &FirstnameWords},
    {"lastname", "lastname.txt", 74003, 9000, 6, 9, true, true, &LastnameWords},
    {"fingerprint", "fingerprint.txt", 13115, 2048, 3, 8, false, false, &FingerprintWords},
};

TEST(BuiltInLists, StoredTextsAndLoadedWordsHaveTheirForm) {
  for (const RealList& l : kRealLists) {
    SCOPED_TRACE(l.name);
    const std::string_view text = embeddedText(l.file);
    EXPECT_EQ(text, readSourceFile(std::string("pkg/shared/wordlists/") + l.file))
        << "built-in bytes differ from the source file";
    EXPECT_EQ(text.size(), l.bytes);
    EXPECT_EQ(text.ends_with('\n'), l.final_newline);

    const std::vector<std::string>& words = l.words();
    // This must stop the test on a mismatch, since an empty list would make the later front() and
    // back() calls undefined.
    ASSERT_EQ(words.size(), l.count);
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      ASSERT_GE(w.size(), l.min_len) << w;
      ASSERT_LE(w.size(), l.max_len) << w;
      for (size_t j = 0; j < w.size(); ++j) {
        // Only the first letter of a capitalised list may be upper case; every other byte must be
        // a to z, which also rules out stray carriage returns.
        const bool upper = l.capitalised && j == 0;
        ASSERT_TRUE(upper ? (w[j] >= 'A' && w[j] <= 'Z') : (w[j] >= 'a' && w[j] <= 'z')) << w;
      }
      // Strictly ascending by byte value: sorted and distinct.
      if (i > 0) {
        ASSERT_LT(words[i - 1], w);
      }
    }
  }
  EXPECT_EQ(FingerprintWords().front(), "abandon");
  EXPECT_EQ(FingerprintWords().back(), "zoo");
}

TEST(BuiltInLists, ManifestMatchesTheStoredTexts) {
  const std::string_view manifest = embeddedText("checksums.json");
  // The exact size is pinned, so any edit to the manifest needs this number updated too.
  EXPECT_EQ(manifest.size(), 805u);
  EXPECT_EQ(manifest, readSourceFile("pkg/shared/wordlists/checksums.json"));

  auto parsed = parseChecksums(manifest);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const std::pair<const ListChecksum*, const RealList*> entries[] = {
      {&parsed->Firstname, &kRealLists[0]},
      {&parsed->Lastname, &kRealLists[1]},
      {&parsed->Fingerprint, &kRealLists[2]},
  };
  for (const auto& [entry, list] : entries) {
    SCOPED_TRACE(list->name);
    // The manifest stores a path from the source root, whereas embeddedText looks files up by bare
    // name.
    EXPECT_EQ(entry->File, std::string("pkg/shared/wordlists/") + list->file);
    EXPECT_EQ(entry->Algorithm, "SHA3-512");
    EXPECT_EQ(entry->Checksum, sha3Hex(embeddedText(list->file)));
    EXPECT_EQ(entry->Count, static_cast<int64_t>(list->count));
  }

  auto in_force = GetWordlistChecksums();
  ASSERT_TRUE(in_force.has_value());
  EXPECT_EQ(in_force->Fingerprint.Checksum, parsed->Fingerprint.Checksum);
}

TEST(BuiltInLists, VerificationAndInfoReportTheLoadedLists) {
  ASSERT_TRUE(VerifyWordlists().has_value());
  auto info = GetWordlistInfo();
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_EQ(info->size(), 3u);
  for (const RealList& l : kRealLists) {
    SCOPED_TRACE(l.name);
    const ListInfo& e = info->at(l.name);
    EXPECT_EQ(e.count, static_cast<int64_t>(l.count));
    EXPECT_EQ(e.algorithm, "SHA3-512");
    EXPECT_EQ(e.checksum, sha3Hex(embeddedText(l.file)));
  }
  // Re-verification leaves the loaded sequences in place.
  const std::string* before = FirstnameWords().data();
  // Comparing buffer addresses rather than words would expose a reload that swapped in a new
  // vector with equal contents.
  ASSERT_TRUE(VerifyWordlists().has_value());
  EXPECT_EQ(FirstnameWords().data(), before);
}

// The sample has leading spaces, a tab, a run of mixed line endings and no final newline; the
// count of 3 holds only if none of these yields an empty word.
TEST(LoadAndVerify, AcceptsAMatchingTextSplitOnAnyWhiteSpace) {
  const std::string text = "  alpha\tbeta\r\n\ngamma";
  auto words = loadAndVerify("t", text, "t.txt", "SHA3-512", sha3Hex(text), 3);
  ASSERT_TRUE(words.has_value()) << words.error().message();
  EXPECT_EQ(*words, (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST(LoadAndVerify, ChecksStopAtTheFirstFailureInOrder) {
  const std::string good = "alpha\nbeta\ngamma\n";
  const std::string good_sum = sha3Hex(good);
  std::string upper_sum = good_sum;
  // The inner cast is needed because toupper is undefined for negative char values.
  for (char& c : upper_sum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One word short and repeating: fails all three checks.
  const std::string short_dup = "alpha\nalpha\n";
  // Both alpha and beta repeat, but the second alpha comes third and the second beta fifth, so
  // alpha is the word reported.
  const std::string dup = "alpha\nbeta\nalpha\ngamma\nbeta\n";

  struct Case {
    const char* what;
    std::string text;
    std::string algorithm;
    std::string checksum;
    int64_t count;
    std::string want;  // empty: success
  };
  // Each failing case satisfies the checks before its target. For example, short_dup with its own
  // digest passes the first check, then fails because 2 words are not 3, and its duplicate is
  // never reached.
  const Case cases[] = {
      {"changed text fails the checksum first", short_dup, "SHA3-512", good_sum, 3,
       "names wordlist checksum mismatch:\n  expected: " + good_sum +
           "\n  got:      " + sha3Hex(short_dup) + "\n  \u26a0\ufe0f  FILE MAY BE TAMPERED!"},
      {"upper-case digest in the manifest does not match", good, "SHA3-512", upper_sum, 3,
       "names wordlist checksum mismatch:\n  expected: " + upper_sum + "\n  got:      " + good_sum +
           "\n  \u26a0\ufe0f  FILE MAY BE TAMPERED!"},
      {"one word short fails the count before duplicates", short_dup, "SHA3-512",
       sha3Hex(short_dup), 3, "names wordlist count mismatch: expected 3, got 2"},
      {"first repeated word is named", dup, "SHA3-512", sha3Hex(dup), 5,
       "names wordlist contains duplicate: alpha"},
      {"other algorithm label changes nothing", good, "SHA-256", good_sum, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = loadAndVerify("names", c.text, "names.txt", c.algorithm, c.checksum, c.count);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// Partial entries are accepted: the missing firstname object leaves a count of 0, and lastname
// needs no file or algorithm.
TEST(ParseChecksums, ReadsEntriesAndRejectsBadText) {
  auto ok = parseChecksums(
      R"({"lastname": {"checksum": "ab", "count": 7}, "fingerprint": {"file": "f"}})");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->Lastname.Checksum, "ab");
  EXPECT_EQ(ok->Lastname.Count, 7);
  EXPECT_EQ(ok->Fingerprint.File, "f");
  EXPECT_EQ(ok->Firstname.Count, 0);

  // In order: empty text, truncated text, a top level that is not an object, a string where an
  // integer belongs, a number where a string belongs, and an entry that is not an object.
  for (const char* bad : {"", "{", "[1]", R"({"firstname": {"count": "9000"}})",
                          R"({"fingerprint": {"checksum": 5}})", R"({"lastname": 3})"}) {
    SCOPED_TRACE(bad);
    auto got = parseChecksums(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().message().empty());
  }
}

}  // namespace
}  // namespace kvx::wordlists
