// The authentication flow's time-dependent paths, driven in-process on a
// hand-moved clock: the 300-second expiry timers and the expiry checks of the
// routes that meet an entry whose time is over before its timer has run.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/auth_internal.h"
#include "internal/kvx41/web/http_server_internal.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::web {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kUser = "mira.tonel:oak-ivy-elm.zorv";

Request makeRequest(std::string method, std::string target, std::string body = "") {
  auto r = buildRequest(std::move(method), std::move(target), {{"Host", "kvx.test:9990"}},
                        std::move(body), "127.0.0.1:5555");
  EXPECT_TRUE(r.has_value());
  return *r;
}

json::Value bodyOf(const Response& r) {
  auto v = json::Parse(r.body);
  EXPECT_TRUE(v.has_value()) << r.body;
  return v ? *v : json::Value();
}

// Each test runs in a fresh working directory (the audit file lands there)
// with the server's timers on a hand-moved clock.
class AuthFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }

  void SetUp() override {
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/kvx_auth_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts an authentication for kUser; returns its code.
  std::string start() {
    const Response r = handleAPIAuthInit(
        server_,
        makeRequest("POST", "/api/auth/init",
                    R"({"username":"mira.tonel:oak-ivy-elm.zorv","server_addr":"127.0.0.1:9"})"));
    EXPECT_EQ(r.status, 200) << r.body;
    return bodyOf(r).value("code", "");
  }

  json::Value status(const std::string& code) {
    return bodyOf(
        handleAPIAuthStatus(server_, makeRequest("GET", "/api/auth/status?code=" + code)));
  }

  // Audit lines naming the event.
  int events(std::string_view event) const {
    std::ifstream in(dir_ / "log" / "kvx41" / "audit.log");
    std::string line;
    int n = 0;
    const std::string mark = "] " + std::string(event) + ":";
    while (std::getline(in, line)) n += line.find(mark) != std::string::npos;
    return n;
  }

  fs::path old_cwd_;
  fs::path dir_;
  audit::Logger logger_{true};
  ManualTimers timers_;
  Server server_{ServerSetup{.timers = &timers_}, logger_};
};

TEST_F(AuthFlowTest, TimerEndsTheEntryAfter300SecondsWithOneExpiryEvent) {
  const std::string code = start();
  EXPECT_EQ(status(code)["expires_in"], 300);
  timers_.Advance(milliseconds(1));
  EXPECT_EQ(status(code)["expires_in"], 299);  // whole seconds, rounded down

  timers_.Advance(seconds(300) - milliseconds(2));
  json::Value last = status(code);
  EXPECT_EQ(last["status"], "pending");
  EXPECT_FALSE(last.contains("expires_in")) << last.dump();  // 0 s left is left out
  EXPECT_EQ(events("API_AUTH_EXPIRED"), 0);

  timers_.Advance(milliseconds(1));
  EXPECT_EQ(status(code), json::Value::parse(R"({"success":true,"status":"expired"})"));
  EXPECT_EQ(events("API_AUTH_EXPIRED"), 1);
  const Response poll =
      handleAPIAuthResult(server_, makeRequest("GET", "/api/auth/result?code=" + code));
  EXPECT_EQ(bodyOf(poll), json::Value::parse(R"({"status":"expired"})"));
  const Response page =
      handleVerify(server_, makeRequest("GET", "/verify/" + code + "?user=" + std::string(kUser)));
  EXPECT_EQ(page.status, 404);

  timers_.Advance(seconds(3600));
  EXPECT_EQ(events("API_AUTH_EXPIRED"), 1);
}

// An entry whose lifetime is over but whose timer has not run yet: each
// route removes it and answers as expired; the timer then finds nothing and
// writes no expiry event.
TEST_F(AuthFlowTest, RoutesMeetingAnExpiredEntryRemoveIt) {
  struct Case {
    std::string name;
    std::function<Response(const std::string& code)> call;
    int want_status;
    std::string want_in_body;
  };
  const std::string user(kUser);
  const std::vector<Case> cases = {
      {"status",
       [&](const std::string& c) {
         return handleAPIAuthStatus(server_, makeRequest("GET", "/api/auth/status?code=" + c));
       },
       200, R"("status":"expired")"},
      {"result poll",
       [&](const std::string& c) {
         return handleAPIAuthResult(server_, makeRequest("GET", "/api/auth/result?code=" + c));
       },
       200, R"({"status":"expired"})"},
      {"approve",
       [&](const std::string& c) {
         return handleAPIAuthApprove(
             server_, makeRequest("POST", "/api/auth/approve",
                                  R"({"code":")" + c + R"(","proof":")" + std::string(64, 'a') +
                                      R"(","username":")" + user + R"("})"));
       },
       410, R"({"error":"Authentication code expired"})"},
      {"verification page",
       [&](const std::string& c) {
         return handleVerify(server_, makeRequest("GET", "/verify/" + c + "?user=" + user));
       },
       410, "Authentication code expired"},
      {"legacy verification",
       [&](const std::string& c) {
         return handleVerify(server_, makeRequest("POST", "/verify/" + c + "?user=" + user,
                                                  R"({"master_secret":"correct horse"})"));
       },
       410, R"({"error":"Authentication code expired"})"},
  };
  for (const Case& c : cases) {
    const std::string code = start();
    timers_.AdvanceClockOnly(seconds(300));
    EXPECT_EQ(status(code)["status"], "pending") << c.name << ": not over at exactly 300 s";
    timers_.AdvanceClockOnly(milliseconds(1));

    const Response r = c.call(code);
    EXPECT_EQ(r.status, c.want_status) << c.name;
    EXPECT_NE(r.body.find(c.want_in_body), std::string::npos) << c.name << ": " << r.body;
    EXPECT_EQ(pendingAuths().Load(code), nullptr) << c.name;

    timers_.RunDue();
    EXPECT_EQ(events("API_AUTH_EXPIRED"), 0) << c.name;
  }
  EXPECT_EQ(events("API_AUTH_ERROR"), 1);  // the approve's "Authentication code expired"
  EXPECT_EQ(events("AUTH_ERROR"), 1);      // the legacy verification's
}

// A cancelled entry's timer finds nothing either.
TEST_F(AuthFlowTest, CancelledEntryGivesNoExpiryEvent) {
  const std::string code = start();
  const Response r = handleAPIAuthCancel(
      server_, makeRequest("POST", "/api/auth/cancel", R"({"code":")" + code + R"("})"));
  EXPECT_EQ(r.body, "{\"success\":true}\n");
  EXPECT_EQ(events("API_AUTH_CANCEL"), 1);
  timers_.Advance(seconds(301));
  EXPECT_EQ(timers_.PendingCount(), 0u);
  EXPECT_EQ(events("API_AUTH_EXPIRED"), 0);
}

// An approval offered to a removed entry is dropped, and a poll never takes
// an approval from a removed entry.
TEST_F(AuthFlowTest, RemovedEntryNeitherTakesNorGivesApprovals) {
  const std::string code = start();
  const auto entry = pendingAuths().Load(code);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->Offer({.success = true, .username = std::string(kUser)}));
  EXPECT_FALSE(entry->Offer({.success = true, .username = std::string(kUser)}));  // one slot
  ASSERT_NE(pendingAuths().LoadAndDelete(code), nullptr);
  EXPECT_EQ(pendingAuths().LoadAndDelete(code), nullptr);  // taken once only
  EXPECT_FALSE(entry->Take().has_value());
  EXPECT_FALSE(entry->Offer({.success = true, .username = std::string(kUser)}));
}

TEST(VerifyURLTest, NameStaysUnchangedUnlessItWouldChangeTheQuery) {
  EXPECT_EQ(verifyURL("192.168.1.20:9990", "ab12", "mira.tonel:oak-ivy-elm.zorv"),
            "http://192.168.1.20:9990/verify/ab12?user=mira.tonel:oak-ivy-elm.zorv");
  EXPECT_EQ(verifyURL("h", "c", "a b&c=d+e#f%:x.zorv"),
            "http://h/verify/c?user=a%20b%26c=d%2Be%23f%25:x.zorv");
}

}  // namespace
}  // namespace kvx::web
