#include "pkg/shared/base/text.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(Text, AsciiLowerLeavesEverythingButAToZ) {
  EXPECT_EQ(AsciiLower("AbZ09@[`{\xc3\x89"), "abz09@[`{\xc3\x89");
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('\xC9'), '\xC9');
}

TEST(Text, QuoteTable) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"127.0.0.1:9990", "\"127.0.0.1:9990\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {"\a\b\f\r\v", "\"\\a\\b\\f\\r\\v\""},
      {std::string("\x01\x7f\0", 3), "\"\\x01\\x7f\\x00\""},
      {"h\xc3\xa9llo 🌐", "\"h\xc3\xa9llo 🌐\""},  // printable Unicode stays
      {"\xff", "\"\\xff\""},                     // invalid UTF-8 byte
      {"\xc2\x85", "\"\\u0085\""},               // C1 control
      {"\xe2\x80\xa8\xef\xbb\xbf", "\"\\u2028\\ufeff\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// The same escapes as Quote, but quotes and backslashes stay; a limit cuts
// between escapes and characters, never inside one.
TEST(Text, EscapeControlsKeepsQuotesAndCutsBetweenEscapes) {
  EXPECT_EQ(EscapeControls("a\"b\\c"), "a\"b\\c");
  EXPECT_EQ(EscapeControls("x\r\n[2030] FORGED\x1b[2J\x7f"), "x\\r\\n[2030] FORGED\\x1b[2J\\x7f");
  EXPECT_EQ(EscapeControls("\xff\xe2\x80\xa8 ok"), "\\xff\\u2028 ok");

  struct Case {
    std::string in;
    size_t limit;
    std::string want;
    bool cut;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef", false},
      {"abcdefg", 6, "abcdef", true},
      {"abcd\n", 5, "abcd", true},  // "\n" would not fit whole
      {"ab\xc3\xa9"
       "c",
       3, "ab", true},  // neither is half of "é" written
      {"ab\xc3\xa9"
       "c",
       4, "ab\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    bool cut = !c.cut;
    EXPECT_EQ(EscapeControls(c.in, c.limit, &cut), c.want) << c.in;
    EXPECT_EQ(cut, c.cut) << c.in;
  }
}

TEST(Text, HtmlEscapeCoversMarkupQuotesAndNul) {
  std::string in = "<a href=\"x\">&'";
  in += '\0';
  in += "</a>";
  EXPECT_EQ(HtmlEscape(in), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;\xEF\xBF\xBD&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("plain \xc3\xa9"), "plain \xc3\xa9");
}

}  // namespace
}  // namespace kvx
