/*
 * Pins how a request target is taken apart and decoded: the query parser, the path unescaper and
 * escaper, and buildRequest, which gathers the pieces into a request. Queries follow form rules,
 * where a plus is a space and a faulty piece is dropped. In a path a plus stays a plus, and a
 * faulty escape refuses the whole input.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/web/http/listener.h"

namespace kvx::web {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseQueryTest, FormDecodingInOrder) {
  struct Case {
    const char* raw;
    Pairs want;
  };
  // Splitting comes before decoding: k%3D=v%26w is cut at the bare equals sign, and only then do
  // the escapes become = and &, so they end up inside the name and value.
  const Case cases[] = {
      {"", {}},
      {"token=abc", {{"token", "abc"}}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"q=a+b%20c%2B", {{"q", "a b c+"}}},
      {"k%3D=v%26w", {{"k=", "v&w"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=%zz&b=2", {{"b", "2"}}},    // a malformed escape drops only that pair
      {"a=1;b=2&c=3", {{"c", "3"}}},  // a semicolon drops the piece
      {"a=%4", {}},
      {"e=%C3%A9", {{"e", "\xc3\xa9"}}},
      {"x=a=b", {{"x", "a=b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseQuery(c.raw), c.want) << c.raw;
}

TEST(UnescapePathTest, DecodesOrFails) {
  EXPECT_EQ(unescapePath("/a%20b+c").value(), "/a b+c");
  // Dot segments are decoded but not resolved, so a caller gets to see the .. itself.
  EXPECT_EQ(unescapePath("/%2e%2E/x").value(), "/../x");
  EXPECT_EQ(unescapePath("/a%2Fb").value(), "/a/b");
  for (const char* bad : {"/%", "/%2", "/%g0", "/a%%"})
    EXPECT_FALSE(unescapePath(bad).has_value()) << bad;
}

TEST(EscapePathTest, KeepsPathCharacters) {
  EXPECT_EQ(escapePath("/static/kvx.css"), "/static/kvx.css");
  // The percent sign is escaped as well, so escaping an already escaped path changes it again: %20
  // becomes %2520.
  EXPECT_EQ(escapePath("/a b/?#%\"<"), "/a%20b/%3F%23%25%22%3C");
  EXPECT_EQ(escapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  EXPECT_EQ(escapePath("/\xc3\xa9"), "/%C3%A9");
}

TEST(BuildRequestTest, SplitsAndDecodesTarget) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* raw_query;
  };
  // The path is compared decoded, raw_query as sent. An absolute URL loses its scheme and
  // authority, and with nothing after them the path is empty, not a slash.
  const Case cases[] = {
      {"/api/generate?token=a%2Bb", true, "/api/generate", "token=a%2Bb"},
      {"/health", true, "/health", ""},
      {"/a%20b?", true, "/a b", ""},
      {"http://127.0.0.1:9990/health?x=1", true, "/health", "x=1"},
      {"http://127.0.0.1:9990", true, "", ""},
      {"/bad%zz", false, "", ""},
      {"health", false, "", ""},
      {"*", false, "", ""},
  };
  for (const Case& c : cases) {
    auto r = buildRequest("GET", c.target, {{"Host", "127.0.0.1:9990"}}, "", "127.0.0.1:4000");
    ASSERT_EQ(r.has_value(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(r->path, c.path) << c.target;
    EXPECT_EQ(r->raw_query, c.raw_query) << c.target;
    EXPECT_EQ(r->target, c.target);
    EXPECT_EQ(r->host, "127.0.0.1:9990");
    EXPECT_EQ(r->peer, "127.0.0.1:4000");
  }
  auto r = buildRequest("POST", "/x?token=a+b&token=c", {}, "{}", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Query("token"), "a b");
}

}  // namespace
}  // namespace kvx::web
