#include "pkg/shared/base/json_record.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kvx::json {
namespace {

// Parse and Check failures come back unchanged and `read` never runs;
// otherwise `read` sees the record and its status is the answer.
TEST(JsonRecord, DecodeRecordReturnsTheFirstFailure) {
  struct Case {
    std::string body;
    std::optional<std::string> error;  // none: decoded
    bool read_runs;
  };
  const Case cases[] = {
      {R"({"name":"ann","n":3})", std::nullopt, true},
      {"null", std::nullopt, true},  // reads as a record without members
      {"", Parse("").error().message(), false},
      {"{\"name\":", Parse("{\"name\":").error().message(), false},
      {"[1,2]", "cannot read a JSON array as a record", false},
      {R"("text")", "cannot read a JSON string as a record", false},
      {R"({"name":7})", "field name: expected a string", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    bool ran = false;
    std::string name;
    const Status st = DecodeRecord(c.body, [&](const RecordReader& r) -> Status {
      ran = true;
      return r.GetString("name", name);
    });
    EXPECT_EQ(ran, c.read_runs);
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), *c.error);
    } else {
      EXPECT_TRUE(st) << st.error().message();
    }
  }
}

TEST(JsonRecord, DecodeTextsReadsInOrderAndStopsAtTheFirstWrongType) {
  std::string code = "unset", user = "unset", proof = "unset";
  ASSERT_TRUE(
      DecodeTexts(R"({"Code":"c1","user":null,"other":[1]})", {{"code", &code}, {"user", &user}}));
  EXPECT_EQ(code, "c1");
  EXPECT_EQ(user, "unset");  // null leaves the target as it was

  code = user = "unset";
  const Status st = DecodeTexts(R"({"code":"c2","user":5,"proof":"p"})",
                                {{"code", &code}, {"user", &user}, {"proof", &proof}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "field user: expected a string");
  EXPECT_EQ(code, "c2");
  EXPECT_EQ(proof, "unset");
}

}  // namespace
}  // namespace kvx::json
