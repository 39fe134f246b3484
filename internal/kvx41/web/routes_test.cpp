#include <string>

#include <gtest/gtest.h>

#include "internal/kvx41/web/http_server_internal.h"
#include "internal/kvx41/web/routes_internal.h"

namespace kvx::web {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"health", "/health"},
      {"/health", "/health"},
      {"//health", "/health"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../health", "/health"},
      {"/../../health", "/health"},  // ".." never climbs above the root
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},  // trailing slash kept
      {"/static/", "/static/"},
      {"/./", "/"},
      {"/.", "/"},
      {"/a/.", "/a"},
      {"/...", "/..."},  // not a dot segment
      {"/a/.b/..c", "/a/.b/..c"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "path " << c.in;
}

TEST(MatchRouteTest, Table) {
  using K = RouteMatch::Kind;
  struct Case {
    const char* path;
    K kind;
    const char* want;  // route pattern, or redirect location
  };
  const Case cases[] = {
      {"/health", K::kRoute, "/health"},
      {"/api/identity", K::kRoute, "/api/identity"},
      {"/api/identity/mnemonic", K::kRoute, "/api/identity/mnemonic"},
      {"/api/server/approve", K::kRoute, "/api/server/approve"},
      {"/static", K::kRedirect, "/static/"},
      {"/a/../static", K::kRedirect, "/static/"},
      {"//health", K::kRedirect, "/health"},
      {"/a/../health", K::kRedirect, "/health"},
      {"/./health", K::kRedirect, "/health"},
      {"/health/", K::kRoute, "/"},  // not the exact route: falls to the root entry
      {"/api/identity/", K::kRoute, "/"},
      {"/index.html", K::kRoute, "/"},
      {"/", K::kRoute, "/"},
      {"/static/", K::kRoute, "/static/"},
      {"/static/kvx.css", K::kRoute, "/static/"},
      {"/static/sub/../kvx.js", K::kRedirect, "/static/kvx.js"},
      {"/static/../api/generate", K::kRedirect, "/api/generate"},
      {"/api//identity", K::kRedirect, "/api/identity"},
  };
  for (const Case& c : cases) {
    RouteMatch m = matchRoute(c.path);
    if (c.kind == K::kRedirect) {
      EXPECT_EQ(m.kind, K::kRedirect) << c.path;
      EXPECT_EQ(m.location, c.want) << c.path;
    } else {
      ASSERT_EQ(m.kind, K::kRoute) << c.path;
      EXPECT_EQ(m.route->pattern, c.want) << c.path;
    }
  }
}

TEST(RouteTableTest, PatternsAreUniqueAndRooted) {
  auto table = routeTable();
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(table[i].pattern.starts_with('/')) << table[i].pattern;
    EXPECT_NE(table[i].handler, nullptr) << table[i].pattern;
    for (size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].pattern, table[j].pattern);
  }
}

class ServeRequestTest : public ::testing::Test {
 protected:
  ServeRequestTest() { server_.token = std::string(64, 'a'); }

  Response Serve(std::string method, std::string path, std::string raw_query = "",
                 std::string body = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.raw_query = std::move(raw_query);
    r.query = parseQuery(r.raw_query);
    r.body = std::move(body);
    r.peer = "127.0.0.1:5555";
    return serveRequest(server_, r);
  }

  Server server_;
};

TEST_F(ServeRequestTest, HealthAnswersExactBytesForAnyMethod) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    Response res = Serve(method, "/health");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, "{\"status\":\"ok\",\"version\":\"2.0.0\"}\n");
  }
}

TEST_F(ServeRequestTest, ServerApproveRefusesWithoutToken) {
  Response res = Serve("POST", "/api/server/approve");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "{\"error\":\"Use /api/identity/register for server registration\"}\n");
}

TEST_F(ServeRequestTest, WrappedRouteNeedsTokenBeforeHandlerRuns) {
  // Without the token the handler never sees the (malformed) body.
  Response refused = Serve("POST", "/api/generate-with-proof", "", "not json");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("Content-Type"), "application/json");
  EXPECT_EQ(refused.body, "{\"error\":\"Unauthorized\"}\n");

  Response passed = Serve("POST", "/api/generate-with-proof", "token=" + server_.token, "not json");
  EXPECT_EQ(passed.status, 400);  // the handler's own answer to the body
}

TEST_F(ServeRequestTest, RedirectKeepsQueryAndEscapesPath) {
  Response res = Serve("GET", "/a/../health", "token=x&y=1");
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.Header("Location"), "/health?token=x&y=1");
  EXPECT_EQ(res.body, "<a href=\"/health?token=x&amp;y=1\">Moved Permanently</a>.\n\n");

  Response spaced = Serve("POST", "//my file");
  EXPECT_EQ(spaced.status, 301);
  EXPECT_EQ(spaced.Header("Location"), "/my%20file");
  EXPECT_EQ(spaced.body, "");  // only GET carries the link body

  EXPECT_EQ(Serve("GET", "/static").Header("Location"), "/static/");
}

TEST_F(ServeRequestTest, UnknownPathsAreNotFoundWithOrWithoutToken) {
  for (const char* path : {"/api/identity/", "/index.html", "/api/identity/save"}) {
    for (const char* query :
         {"", "token=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
      Response res = Serve("GET", path, query);
      EXPECT_EQ(res.status, 404) << path << "?" << query;
      EXPECT_EQ(res.body, "404 page not found\n") << path;
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8") << path;
    }
  }
}

}  // namespace
}  // namespace kvx::web
