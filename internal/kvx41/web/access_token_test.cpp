#include <string>

#include <gtest/gtest.h>

#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/http/listener.h"

namespace kvx::web {
namespace {

TEST(HasValidTokenTest, QueryFirstThenHeader) {
  Server s({.token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"});
  const std::string good = s.token;
  const std::string last_differs = good.substr(0, 63) + "0";
  const std::string longer = good + "0";
  struct Case {
    std::string raw_query;
    std::string header;  // X-Access-Token, "" for none
    bool want;
  };
  const Case cases[] = {
      {"token=" + good, "", true},
      {"", good, true},
      {"token=", good, true},                  // an empty query value falls back to the header
      {"token=" + last_differs, good, false},  // the query wins even when wrong
      {"token=" + good, "wrong", true},
      {"token=" + last_differs, "", false},    // same length, last byte differs
      {"token=" + longer, "", false},          // one character longer
      {"token=" + good.substr(1), "", false},  // one shorter
      {"", last_differs, false},
      {"", "", false},
      {"Token=" + good, "", false},                   // parameter names are case-sensitive
      {"x=1&token=" + good + "&token=zz", "", true},  // first value counts
  };
  for (const Case& c : cases) {
    Request r;
    r.raw_query = c.raw_query;
    r.query = parseQuery(c.raw_query);
    if (!c.header.empty()) r.headers.emplace_back("x-access-token", c.header);
    EXPECT_EQ(hasValidToken(s, r), c.want) << "query " << c.raw_query << " header " << c.header;
  }
}

TEST(HasValidTokenTest, EmptyServiceTokenNeverMatches) {
  Server s;  // no token set
  Request r;
  r.query = parseQuery("token=");
  EXPECT_FALSE(hasValidToken(s, r));
}

}  // namespace
}  // namespace kvx::web
