#include "pkg/shared/base/unicode.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(Unicode, NfkdDecomposesAndFoldsCompatibilityForms) {
  EXPECT_EQ(NormalizeNFKD("\xc3\xa9"), "e\xcc\x81");           // é -> e + combining acute
  EXPECT_EQ(NormalizeNFKD("e\xcc\x81"), "e\xcc\x81");          // already decomposed
  EXPECT_EQ(NormalizeNFKD("\xef\xbc\xa1\xef\xbc\x91"), "A1");  // full-width A1
  EXPECT_EQ(NormalizeNFKD("\xef\xac\x81"), "fi");              // ligature
  EXPECT_EQ(NormalizeNFKD(""), "");
}

TEST(Unicode, NfkdNormalisesEachWellFormedRunAndKeepsIllFormedBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"composed around a stray byte", "caf\xc3\xa9\xff\xef\xac\x81x",
       "cafe\xcc\x81\xff"
       "fix"},
      {"decomposed around a stray byte", "cafe\xcc\x81\xff\xef\xac\x81x",
       "cafe\xcc\x81\xff"
       "fix"},
      {"stray byte first and last", "\xff\xc3\xa9\xfe",
       "\xff"
       "e\xcc\x81\xfe"},
      {"lone continuation byte", "\x80\xc3\xa9",
       "\x80"
       "e\xcc\x81"},
      {"truncated sequence", "\xe2\x82\xc3\xa9",
       "\xe2\x82"
       "e\xcc\x81"},
      {"overlong slash", "\xc0\xaf\xc3\xa9",
       "\xc0\xaf"
       "e\xcc\x81"},
      {"encoded surrogate", "\xed\xa0\x80\xc3\xa9",
       "\xed\xa0\x80"
       "e\xcc\x81"},
      // Combining marks are ordered within a run, never across a stray byte.
      {"marks split by a stray byte", "a\xcc\x81\xcc\xa3\xff\xcc\x81",
       "a\xcc\xa3\xcc\x81\xff\xcc\x81"},
  };
  for (const Case& c : cases) {
    const std::string once = NormalizeNFKD(c.in);
    EXPECT_EQ(once, c.want) << c.name;
    EXPECT_EQ(NormalizeNFKD(once), once) << c.name;
  }
}

TEST(Unicode, CountRunes) {
  EXPECT_EQ(CountRunes("abc"), 3u);
  EXPECT_EQ(CountRunes("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(CountRunes("\xe2\x96\x88"), 1u);
  EXPECT_EQ(CountRunes("a\xff"), 2u);
}

}  // namespace
}  // namespace kvx
