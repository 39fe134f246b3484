// The refusals and headers the dispatcher applies around every route,
// through serveRequest on a Server that listens on the default address.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/web/guards_internal.h"
#include "internal/kvx41/web/routes.h"
#include "internal/kvx41/web/server_test_fixture.h"

namespace kvx::web {
namespace {

constexpr std::string_view kToken = "t0k";
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each test gets a fixture server that knows kToken. Requests go through serveRequest, so the
// guards run just as they do for real ones, without a socket.
class GuardsTest : public ServerFixture {
 protected:
  GuardsTest() : ServerFixture({.token = std::string(kToken)}) {}

  // The version is ten times the major number plus the minor one: 11 is HTTP/1.1 and 10 is
  // HTTP/1.0. The defaults suit a request without a body.
  Response call(std::string method, std::string target, Headers headers, unsigned version = 11,
                std::string body = "") {
    auto r = buildRequest(std::move(method), std::move(target), std::move(headers), std::move(body),
                          "127.0.0.1:5555");
    EXPECT_TRUE(r.has_value());
    // buildRequest is not given a version, so it is set on the finished request before serving.
    r->version = version;
    return serveRequest(server_, *r);
  }

  // The register URL of a new setup, asked for under the service's own name.
  std::string registerURL() {
    const Response r = call("POST", "/api/server/setup?token=" + std::string(kToken),
                            {{"Host", "127.0.0.1:9990"}}, 11, "{}");
    // A missing field gives "", which fails the caller's prefix check.
    return bodyOf(r).value("register_url", "");
  }
};

// Sends requests with a wrong, missing or doubled Host and checks the exact refusal. The
// remembered host must stay empty after each one, since the links the service hands out are built
// from it.
TEST_F(GuardsTest, ForeignHostsAreRefusedBeforeAnythingIsRemembered) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    Headers headers;
    unsigned version;
    int status;
    std::string body;
  };
  const std::string kMisdirectedJSON = "{\"error\":\"Misdirected request\"}\n";
  // The path picks the form of the refusal: JSON under "/api/", plain text for pages. The absolute
  // target is refused although its Host header is right, so the host in the target counts. The
  // doubled header is spelled "Host" and "host", so names must be compared without regard to case.
  const Case cases[] = {
      {"foreign name",
       "POST",
       "/api/auth/init",
       {{"Host", "attacker.example"}},
       11,
       421,
       kMisdirectedJSON},
      {"foreign name, right port",
       "GET",
       "/register-server?code=c&server=s",
       {{"Host", "attacker.example:9990"}},
       11,
       421,
       "Misdirected request\n"},
      {"absolute target names a foreign host",
       "POST",
       "http://attacker.example/api/auth/init",
       {{"Host", "127.0.0.1:9990"}},
       11,
       421,
       kMisdirectedJSON},
      {"HTTP/1.1 without Host",
       "POST",
       "/api/auth/init",
       {},
       11,
       400,
       "{\"error\":\"Invalid Host header\"}\n"},
      {"two Host headers",
       "GET",
       "/register-identity?code=c&type=server&id=x",
       {{"Host", "127.0.0.1:9990"}, {"host", "attacker.example"}},
       11,
       400,
       "Invalid Host header\n"},
  };
  for (const Case& c : cases) {
    const Response r = call(c.method, c.target, c.headers, c.version);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(server_.RequestHost(), "") << c.name;
  }
  // After all the refusals a proper request still gets a link under the service's own name, so
  // none of the foreign names stuck.
  EXPECT_TRUE(registerURL().starts_with("http://127.0.0.1:9990/register-identity?code="));
}

// Each name the service goes by must pass the guard and then be the host that later links use.
TEST_F(GuardsTest, OwnNamesAreServedAndRemembered) {
  struct Case {
    Headers headers;
    unsigned version;
    std::string remembered;
  };
  const Case cases[] = {
      {{{"Host", "localhost:9990"}}, 11, "localhost:9990"},
      {{{"Host", "[::1]:9990"}}, 11, "[::1]:9990"},
      {{}, 10, ""},  // HTTP/1.0 without Host: the listen address
  };
  for (const Case& c : cases) {
    // The seeded value proves that the request itself sets the host. Without it, the HTTP/1.0
    // case, which expects "", would pass even if nothing had been written.
    server_.SetRequestHost("stale");
    // The handler runs (and refuses the empty body itself).
    const Response r = call("POST", "/api/auth/init", c.headers, c.version);
    EXPECT_EQ(r.status, 400) << c.remembered;
    EXPECT_EQ(server_.RequestHost(), c.remembered);
  }
  const Response r = call("POST", "/api/auth/init", {{"Host", "localhost:9990"}}, 11,
                          R"({"username":"a.b:c-d-e.zorv","server_addr":"10.0.0.5:2222"})");
  // The link follows the name the client used, localhost, and not the numeric listen address.
  EXPECT_TRUE(bodyOf(r).value("verify_url", "").starts_with("http://localhost:9990/verify/"));
}

// A 403 comes from the guard. Any other status shows that the request got past it: 400 is the
// route turning down the "{}" body, and 200 is a normal answer.
TEST_F(GuardsTest, StateChangesFromOtherSitesAreRefused) {
  struct Case {
    const char* method;
    std::string target;
    const char* origin;          // "" for none
    const char* sec_fetch_site;  // "" for none
    int status;
  };
  const std::string setup = "/api/server/setup?token=" + std::string(kToken);
  const Case cases[] = {
      {"POST", "/api/auth/init", "http://attacker.example", "", 403},
      {"POST", "/api/auth/init", "null", "", 403},
      {"POST", "/api/auth/init", "http://127.0.0.1:8000", "same-site", 403},
      {"POST", "/api/auth/init", "", "cross-site", 403},
      {"DELETE", "/api/identity/delete?token=t0k", "http://attacker.example", "", 403},
      {"POST", setup, "http://attacker.example", "cross-site", 403},  // the token does not help
      // The service's own pages, and clients that send neither header.
      {"POST", "/api/auth/init", "http://127.0.0.1:9990", "same-origin", 400},
      {"POST", "/api/auth/init", "http://localhost:9990", "", 400},
      {"POST", "/api/auth/init", "", "", 400},
      {"POST", setup, "", "none", 200},
      // Reads, and the two pages any site may post to.
      {"GET", "/api/auth/status?code=x", "http://attacker.example", "cross-site", 200},
      {"POST", "/register-identity", "http://attacker.example", "cross-site", 400},
      {"OPTIONS", "/register-server", "http://attacker.example", "cross-site", 200},
  };
  for (const Case& c : cases) {
    Headers headers = {{"Host", "127.0.0.1:9990"}};
    // An empty entry means that the header is not sent at all, which differs from sending it with
    // an empty value.
    if (*c.origin) headers.emplace_back("Origin", c.origin);
    if (*c.sec_fetch_site) headers.emplace_back("Sec-Fetch-Site", c.sec_fetch_site);
    const Response r = call(c.method, c.target, headers, 11, "{}");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.origin;
    // The body tells the guard's refusal from a 403 that a route might give for reasons of its
    // own.
    if (c.status == 403) {
      EXPECT_EQ(r.body, "{\"error\":\"Cross-origin request refused\"}\n");
    }
  }
  // Seven cases post to /api/auth/init and four of them are refused. Only the other three may log
  // an event, which shows that the guard stops a request before its handler runs.
  EXPECT_EQ(events("API_AUTH_ERROR"), 3);  // the three starts that were served
}

// Covers three kinds of answer: HTML pages with the full set of headers, a redirect that must at
// least not be cached, and a static asset that gets neither a cache rule nor a policy.
TEST_F(GuardsTest, PagesCarryTheirPolicyAndNoAnswerIsCached) {
  const Headers own = {{"Host", "127.0.0.1:9990"}};
  // The second page is asked for with an unknown code, so the headers are checked on more than the
  // ordinary start page.
  for (const std::string target : {"/?token=t0k", "/register-identity?code=unknown"}) {
    const Response page = call("GET", target, own);
    EXPECT_TRUE(page.Header("Content-Type").starts_with("text/html")) << target;
    EXPECT_TRUE(page.Header("Content-Security-Policy").find("frame-ancestors 'none'") !=
                std::string::npos)
        << target;
    EXPECT_EQ(page.Header("X-Frame-Options"), "DENY") << target;
    EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer") << target;
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(page.Header("Cache-Control"), "no-store") << target;
  }
  // A redirect keeps the query, token included.
  const Response moved = call("GET", "//?token=t0k", own);
  // The doubled slash in the path causes the redirect. Its target repeats the token, so a cached
  // copy would keep the token as well.
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("Cache-Control"), "no-store");
  // The built-in assets hold nothing secret.
  const Response script = call("GET", "/static/kvx.js", own);
  EXPECT_EQ(script.status, 200);
  // An empty string here stands for a header that was not set.
  EXPECT_EQ(script.Header("Cache-Control"), "");
  EXPECT_EQ(script.Header("Content-Security-Policy"), "");
}

// Compares whole policy strings, so a change in the order of directives or hashes fails the test
// too.
TEST(ContentSecurityPolicyTest, InlineCodeOnlyByHash) {
  // Of the three scripts only the upper-case one needs a hash: the first is loaded from the
  // service and falls under 'self', and the JSON block is data that is not run. The style element
  // and the style attribute need one hash each, which makes two under style-src.
  const std::string page =
      "<!DOCTYPE html><html><head><style>p{color:red}</style>"
      "<script src=\"/static/a.js\"></script>"
      "<script type=\"application/json\" id=\"cfg\">{\"token\":\"t\"}</script>"
      "</head><body style=\"color: red\"><SCRIPT>alert(1)</SCRIPT></body></html>";
  // Browsers apply hashes to style attributes only when 'unsafe-hashes' is present, so it has to
  // accompany them.
  EXPECT_EQ(contentSecurityPolicy(page),
            "default-src 'self'; "
            "script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='; "
            "style-src 'self' 'unsafe-hashes' "
            "'sha256-p0bF+un5yUb9MBO6xRb8kPHlY2BdpHVtLiFkDrZPF64=' "
            "'sha256-NerDAUWfwD31YdZHveMrq0GLjsNFMwxLpZl0dPUeCcw='; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
  // Without inline code the policy has no hashes, and 'unsafe-hashes' is gone as well.
  EXPECT_EQ(contentSecurityPolicy("<p>plain</p>"),
            "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; "
            "base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
}

}  // namespace
}  // namespace kvx::web
