#include "pkg/shared/base/json.h"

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

TEST(Json, LastMatchingKeyWins) {
  auto v = Parse(R"({"proof":"a","PROOF":"b"})");
  std::string p;
  ASSERT_TRUE(RecordReader(*v).GetString("proof", p));
  EXPECT_EQ(p, "b");
}

}  // namespace
}  // namespace kvx::json
