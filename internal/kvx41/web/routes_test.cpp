#include "internal/kvx41/web/routes.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/derivation_gate.h"
#include "internal/kvx41/web/http/listener.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/wordlists/wordlists.h"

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

TEST(MethodsTest, Table) {
  using enum Method;
  struct Case {
    Methods set;
    const char* method;
    bool want;
  };
  const Case cases[] = {
      {kPost, "POST", true},
      {kPost, "GET", false},
      {kPost, "post", false},  // methods are case-sensitive
      {kGet | kPost, "GET", true},
      {kGet | kPost, "POST", true},
      {kGet | kPost, "OPTIONS", false},
      {kGet | kPost | kOptions, "OPTIONS", true},
      {kGet | kHead | kPost | kPut | kPatch | kDelete | kOptions, "BREW", false},
      {kAnyMethod, "DELETE", true},
      {kAnyMethod, "BREW", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.set.Allows(c.method), c.want) << c.method;
}

class ServeRequestTest : public ::testing::Test {
 protected:
  explicit ServeRequestTest(bool audited = false)
      : logger_(audited), server_({.token = std::string(64, 'a')}, logger_) {}

  std::string TokenQuery() const { return "token=" + server_.token; }

  Response Serve(std::string method, std::string path, std::string raw_query = "",
                 std::string body = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.raw_query = std::move(raw_query);
    r.query = parseQuery(r.raw_query);
    r.body = std::move(body);
    r.peer = "127.0.0.1:5555";
    r.host = "127.0.0.1:9990";
    return serveRequest(server_, r);
  }

  audit::Logger logger_;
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
  for (const char* path : {"/api/identity/", "/index.html", "/api/identity/export"}) {
    for (const char* query :
         {"", "token=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
      Response res = Serve("GET", path, query);
      EXPECT_EQ(res.status, 404) << path << "?" << query;
      EXPECT_EQ(res.body, "404 page not found\n") << path;
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8") << path;
    }
  }
}

TEST_F(ServeRequestTest, AccessIsCheckedBeforeTheMethodAndEachRowRefusesInItsForm) {
  struct Case {
    const char* method;
    const char* path;
    bool token;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/api/server/generate", false, 401, "{\"error\":\"Unauthorized\"}\n"},
      {"GET", "/api/server/generate", true, 405, "{\"error\":\"Method not allowed\"}\n"},
      {"PUT", "/api/generate-with-proof", true, 405, "{\"error\":\"Method not allowed\"}\n"},
      {"GET", "/api/generate", false, 401, "{\"error\":\"Unauthorized\"}\n"},
      {"GET", "/api/generate", true, 405, "Method not allowed\n"},
      {"DELETE", "/api/identity/mnemonic", true, 405, "Method not allowed\n"},
      {"BREW", "/api/server/approve", false, 400,
       "{\"error\":\"Use /api/identity/register for server registration\"}\n"},
      {"DELETE", "/nowhere", true, 404, "404 page not found\n"},  // the root row serves "/" only
      {"DELETE", "/nowhere", false, 404, "404 page not found\n"},
      {"GET", "/", false, 401, "{\"error\":\"Unauthorized\"}\n"},
      {"GET", "/api/auth/approve", false, 401, "{\"error\":\"Owner session required\"}\n"},
      {"GET", "/api/auth/approve", true, 405, "{\"error\":\"Method not allowed\"}\n"},
  };
  for (const Case& c : cases) {
    Response res = Serve(c.method, c.path, c.token ? TokenQuery() : "");
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " token " << c.token;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path << " token " << c.token;
  }
  EXPECT_EQ(Serve("DELETE", "/", TokenQuery()).status, 200);  // any method reaches the page
}

// Only requests that stretch a secret pass the derivation gate, also where
// one path serves both, and only once nothing cheaper can refuse them: with
// every slot of the process's gate held, the verification page (GET) and the
// verification (POST) of an unknown code answer at once, while the
// verification of a live code, which derives a pepper, waits in the queue
// until a slot is free.
TEST_F(ServeRequestTest, OnlyAVerificationOfALiveCodeWaitsAtTheGate) {
  const Response started =
      Serve("POST", "/api/auth/init", "",
            R"({"username":"mira.tonel:oak-ivy-elm.zorv","server_addr":"127.0.0.1:9"})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string code = json::Value::parse(started.body).value("code", "");

  DerivationGate& gate = derivationGate();
  std::vector<DerivationGate::Ticket> held;
  while (gate.Running() < gate.limits().slots) {
    auto t = gate.Enter(DerivationGate::kIdentityMemory);
    ASSERT_TRUE(t.has_value());
    held.push_back(std::move(*t));
  }

  EXPECT_EQ(Serve("POST", "/verify/nosuchcode", "user=bob", R"({"master_secret":"x"})").status,
            404);
  EXPECT_EQ(Serve("GET", "/verify/nosuchcode", "user=bob").status, 404);
  EXPECT_EQ(gate.Waiting(), 0u);

  // The request either answers or shows up in the gate's queue, so the wait
  // below cannot hang.
  std::latch post_answered(1);
  Response post;
  std::thread verifier([&] {
    post = Serve("POST", "/verify/" + code, "user=mira.tonel:oak-ivy-elm.zorv",
                 R"({"master_secret":"correct horse battery"})");
    post_answered.count_down();
  });
  while (gate.Waiting() < 1 && !post_answered.try_wait()) std::this_thread::yield();
  EXPECT_FALSE(post_answered.try_wait()) << "the verification did not wait for a slot";

  held.clear();
  verifier.join();
  // Derived once a slot was free; nothing listens at the relying server's
  // address, so the callback fails.
  EXPECT_EQ(post.status, 500) << post.body;
  EXPECT_EQ(gate.Running(), 0);
}

// The audit rule of the rows, written by the dispatcher into a real audit
// file under a fresh working directory.
class RouteAuditTest : public ServeRequestTest {
 protected:
  RouteAuditTest() : ServeRequestTest(/*audited=*/true) {}

  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }

  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/kvx_routes_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    ::testing::internal::CaptureStderr();  // the logger echoes every line there
  }
  void TearDown() override {
    (void)::testing::internal::GetCapturedStderr();
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The messages and details of the "API" lines, without their time stamps.
  std::vector<std::string> Events() const {
    std::ifstream in(dir_ / "log" / "kvx41" / "audit.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (auto at = line.find("] API: "); at != std::string::npos)
        out.push_back(line.substr(at + 7));
    }
    return out;
  }

  std::filesystem::path old_cwd_;
  std::filesystem::path dir_;
};

TEST_F(RouteAuditTest, OnlyServedAnswersAndRefusedTokensAreLogged) {
  const std::string proof(64, 'a');
  // Served: a proof derivation, and the page under any method (logged as GET).
  EXPECT_EQ(Serve("POST", "/api/generate-with-proof", TokenQuery(),
                  R"({"proof":")" + proof + R"(","mode":0,"wordCount":12})")
                .status,
            200);
  EXPECT_EQ(Serve("POST", "/", TokenQuery()).status, 200);
  // Not served: a failure record with status 200, a refused body, a wrong
  // method, an open route without an audit rule.
  Response record = Serve("POST", "/api/generate", TokenQuery(), R"({"secret":"short"})");
  EXPECT_EQ(record.status, 200);
  EXPECT_NE(record.body.find("\"success\":false"), std::string::npos) << record.body;
  EXPECT_EQ(Serve("POST", "/api/generate-with-proof", TokenQuery(), "{}").status, 400);
  EXPECT_EQ(Serve("GET", "/api/generate", TokenQuery()).status, 405);
  EXPECT_EQ(Serve("GET", "/health").status, 200);
  // A refused token is logged with the request's own method and path.
  EXPECT_EQ(Serve("PUT", "/api/identity").status, 401);

  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "POST /api/generate-with-proof from 127.0.0.1 - Status: 200",
                          "GET / from 127.0.0.1 - Status: 200",
                          "PUT /api/identity from 127.0.0.1 - Status: 401",
                      }));
}

}  // namespace
}  // namespace kvx::web
