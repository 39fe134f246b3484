#include "pkg/shared/base/json.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kvx::json {
namespace {

TEST(Json, WritesRecordsInOrderMapsSortedAndEscapesHtml) {
  Value rec;
  rec["success"] = true;
  rec["result"] = "a<b>&c\xe2\x80\xa8";
  EXPECT_EQ(Encode(rec), "{\"success\":true,\"result\":\"a\\u003cb\\u003e\\u0026c\\u2028\"}\n");
  Map m;
  m["success"] = true;
  m["result"] = "x";
  m["error"] = "</script>";
  EXPECT_EQ(Marshal(m), "{\"error\":\"\\u003c/script\\u003e\",\"result\":\"x\",\"success\":true}");
  // Invalid UTF-8 does not throw; it is replaced.
  Value bad;
  bad["v"] = std::string("a\xff");
  EXPECT_EQ(Marshal(bad), "{\"v\":\"a\xef\xbf\xbd\"}");
}

TEST(Json, Base64RoundTripAndRejects) {
  const Bytes data = {0, 1, 2, 250, 251};
  EXPECT_EQ(Base64Encode(data), "AAEC+vs=");
  EXPECT_EQ(Base64Encode(Bytes{}), "");
  EXPECT_EQ(*Base64Decode("AAEC+vs="), data);
  EXPECT_EQ(*Base64Decode("AAEC"), (Bytes{0, 1, 2}));
  for (const char* bad : {"AAE", "AA=C", "A@==", "AAEC+vs", "=AAA"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(Json, ReadsOneValueCaseInsensitiveKeysAndTypes) {
  auto v = Parse(R"({"Secret":"s1","WORDCOUNT":12,"mode":null,"extra":[1]} trailing)");
  ASSERT_TRUE(v) << v.error().message();
  RecordReader r(*v);
  ASSERT_TRUE(r.Check());
  std::string secret;
  int64_t words = 0, mode = 7;
  ASSERT_TRUE(r.GetString("secret", secret));
  ASSERT_TRUE(r.GetInt("wordCount", words));
  ASSERT_TRUE(r.GetInt("mode", mode));
  EXPECT_EQ(secret, "s1");
  EXPECT_EQ(words, 12);
  EXPECT_EQ(mode, 7);  // null leaves the field as it was

  auto wrong = Parse(R"({"mode":"1","n":1.5,"b":1})");
  RecordReader w(*wrong);
  EXPECT_FALSE(w.GetInt("mode", mode));
  EXPECT_FALSE(w.GetInt("n", mode));
  bool b = false;
  EXPECT_FALSE(w.GetBool("b", b));
  EXPECT_FALSE(w.GetString("n", secret));

  EXPECT_FALSE(Parse(""));
  EXPECT_FALSE(Parse("{\"a\":"));
  EXPECT_FALSE(RecordReader(*Parse("[1,2]")).Check());
  EXPECT_TRUE(RecordReader(*Parse("null")).Check());
}

// A stored file is one value and nothing else; a request body may carry
// more after its value.
TEST(Json, WholeTextParseRefusesAnythingAfterTheValue) {
  struct Case {
    std::string_view in;
    bool whole_ok;
  };
  const Case cases[] = {
      {"{\"a\":1}", true},         {" {\"a\":1} \r\n\t", true},
      {"\xEF\xBB\xBF[1]\n", true}, {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},      {"1 2", false},
      {"\"s\"\n\"t\"", false},     {std::string_view("{\"a\":1}\0", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_TRUE(Parse(c.in));
    auto whole = ParseWhole(c.in);
    EXPECT_EQ(whole.has_value(), c.whole_ok);
    if (!whole) {
      EXPECT_NE(whole.error().message().find("text after the value"), std::string::npos);
    }
  }
}

// The reader's grammar on the inputs where a hand-written reader goes
// wrong: escapes and surrogate pairs, UTF-8 that is not well formed, raw
// control characters, number types and ranges, nesting.
TEST(Json, ReadsStringsAndNumbersAsTheGrammarSays) {
  struct Good {
    const char* in;
    Value want;
  };
  const Good good[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\udd10\u0000x")",
       std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x90\0x", 11)},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x90\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x90"},
      {"\xef\xbb\xbf [ 1 , -2 , 0.5e1 ]", Value::array({1u, -2, 5.0})},
      {"18446744073709551615", 18446744073709551615u},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", -9223372036854775809.0},
      {"01", 0u},  // one value read; the rest is ignored
      {R"({"a":1,"b":{},"a":[true,false,null]})",
       Value::parse(R"({"a":[true,false,null],"b":{}})")},
  };
  for (const Good& g : good) {
    auto v = Parse(g.in);
    ASSERT_TRUE(v) << g.in << ": " << v.error().message();
    EXPECT_EQ(*v, g.want) << g.in;
    EXPECT_EQ(v->type(), g.want.type()) << g.in;
  }

  const char* bad[] = {
      "\"\xc3\"",              // cut sequence
      "\"\xc0\xaf\"",          // overlong
      "\"\xed\xa0\x80\"",      // surrogate in UTF-8
      "\"\xf4\x90\x80\x80\"",  // beyond U+10FFFF
      "\"a\tb\"",              // raw control character
      R"("\ud800")",           // lone high surrogate
      R"("\ud800\u0041")",     // high surrogate without its low half
      R"("\udc00")",           // lone low surrogate
      R"("\x41")",             // unknown escape
      R"("\u00g0")",           // not hex
      "\"open",
      "-",
      "1.",
      "1e",
      "1e+",
      ".5",
      "+1",
      "1e400",
      "[1,]",
      "{\"a\":1,}",
      "{a:1}",
      "{\"a\" 1}",
      "[1 2]",
      "tru",
      "nul",
      "// comment\n1",
  };
  for (const char* in : bad) EXPECT_FALSE(Parse(in)) << in;

  // Nesting is bounded: the reader recurses.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto refused = Parse(deep);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("nesting too deep"), std::string::npos);
  EXPECT_TRUE(Parse(std::string(500, '[') + std::string(500, ']')));
}

// A refused body may hold a secret; the message names the fault and the
// place, never the text.
TEST(Json, ErrorsDoNotQuoteTheInput) {
  auto v = Parse("{\"secret\":\"correct horse\x01\"}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "invalid JSON: control character in a string at byte 24");
}

TEST(Json, LastMatchingKeyWins) {
  auto v = Parse(R"({"proof":"a","PROOF":"b"})");
  std::string p;
  ASSERT_TRUE(RecordReader(*v).GetString("proof", p));
  EXPECT_EQ(p, "b");
}

}  // namespace
}  // namespace kvx::json
