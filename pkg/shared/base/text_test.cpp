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

TEST(Text, HtmlEscapeCoversMarkupQuotesAndNul) {
  std::string in = "<a href=\"x\">&'";
  in += '\0';
  in += "</a>";
  EXPECT_EQ(HtmlEscape(in), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;\xEF\xBF\xBD&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("plain \xc3\xa9"), "plain \xc3\xa9");
}

}  // namespace
}  // namespace kvx
