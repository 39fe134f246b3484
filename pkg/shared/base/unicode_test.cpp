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
  EXPECT_EQ(NormalizeNFKD("a\xff"
                          "b"),
            "a\xff"
            "b");  // invalid UTF-8 left alone
}

TEST(Unicode, CountRunes) {
  EXPECT_EQ(CountRunes("abc"), 3u);
  EXPECT_EQ(CountRunes("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(CountRunes("\xe2\x96\x88"), 1u);
  EXPECT_EQ(CountRunes("a\xff"), 2u);
}

}  // namespace
}  // namespace kvx
