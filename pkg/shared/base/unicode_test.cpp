/*
 * Pins down the UTF-8 helpers with byte-level examples: NFKD normalisation, character counting,
 * decoding, word splitting and trimming. Much of the input is deliberately malformed, because the
 * helpers share one rule: a byte that does not decode is a character of its own, is not white
 * space and is kept. Non-ASCII text is spelled as hex escapes so that the exact bytes under test
 * are visible. Some literals are split in two because a hex escape would otherwise swallow a
 * following letter or digit that is also a hex digit.
 */
#include "pkg/shared/base/unicode.h"

#include <string>
#include <vector>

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
  // In the truncated case, e2 82 is followed by c3, which cannot continue the sequence. Both bytes
  // are therefore kept singly, and decoding resumes at c3 a9. In the last case the dot below
  // (U+0323) moves ahead of the acute (U+0301) because its combining class is lower, 220 against
  // 230; the acute after ff starts a new run and stays there.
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
    // Normalising a second time must change nothing, so text that is already normalised compares
    // equal to its source.
    EXPECT_EQ(NormalizeNFKD(once), once) << c.name;
  }
}

TEST(Unicode, CountRunes) {
  EXPECT_EQ(CountRunes("abc"), 3u);
  // Five bytes but three characters: the two-byte é counts once each time.
  EXPECT_EQ(CountRunes("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(CountRunes("\xe2\x96\x88"), 1u);
  EXPECT_EQ(CountRunes("a\xff"), 2u);
}

TEST(Unicode, DecodeRuneAcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string in;
    int32_t cp;
    size_t len;
  };
  // For a valid sequence the payload bits are joined: c3 a9 gives 3 * 64 + 0x29 = 0xE9. Invalid
  // input has length 1 however long the broken sequence is, so a caller steps over one byte and
  // tries again at the next.
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x80\xa8", 0x2028, 3},
      {"\xf0\x9f\x8c\x90", 0x1F310, 4},
      {"\xc0\xaf", -1, 1},          // overlong '/'
      {"\xe0\x80\xaf", -1, 1},      // overlong, three bytes
      {"\xed\xa0\x80", -1, 1},      // surrogate U+D800
      {"\xf4\x90\x80\x80", -1, 1},  // beyond U+10FFFF
      {"\xe2\x80", -1, 1},          // cut off
      {"\x80", -1, 1},              // lone continuation byte
      {"\xff", -1, 1},
  };
  for (const Case& c : cases) {
    const Rune r = DecodeRune(c.in, 0);
    EXPECT_EQ(r.cp, c.cp) << c.in;
    EXPECT_EQ(r.len, c.len) << c.in;
  }
}

TEST(Unicode, WordsSplitAtUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"  one\ttwo \n three  ", {"one", "two", "three"}},
      {"user\xc2\xa0"
       "005",
       {"user", "005"}},  // no-break space
      {"a\xe3\x80\x80"
       "b\xe2\x80\xa9"
       "c\xc2\x85"
       "d",
       {"a", "b", "c", "d"}},  // ideographic space, paragraph separator, NEL
      {"caf\xc3\xa9 \xe2\x80\x8b",
       {"caf\xc3\xa9", "\xe2\x80\x8b"}},  // zero-width space is a letter
      {"x\xff y", {"x\xff", "y"}},        // an undecodable byte belongs to its word
  };
  // SplitWords returns views into c.in, which outlives the comparison; a temporary string would
  // leave them dangling.
  for (const Case& c : cases) EXPECT_EQ(SplitWords(c.in), c.words) << c.in;
}

TEST(Unicode, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  // Only the ends are trimmed; the blank between a and b stays. The no-break and ideographic
  // spaces are removed as whole characters of two and three bytes.
  EXPECT_EQ(TrimSpace("\xc2\xa0 a b\t\xe3\x80\x80"), "a b");
  EXPECT_EQ(TrimSpace("\xe2\x80\x83\n"), "");
  // The undecodable byte has code point -1, which is not white space, so it is kept.
  EXPECT_EQ(TrimSpace("\xff"), "\xff");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace kvx
