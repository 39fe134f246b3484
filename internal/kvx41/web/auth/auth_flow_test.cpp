// The authentication flow's time-dependent paths, driven in-process on a
// hand-moved clock: the 300-second expiry timers and the expiry checks of the
// routes that meet an entry whose time is over before its timer has run.

#include "internal/kvx41/web/auth/auth_flow.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/web/server_test_fixture.h"
#include "pkg/shared/base/json.h"

namespace kvx::web {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kUser = "mira.tonel:oak-ivy-elm.zorv";

// Each test runs in a fresh working directory with the server's timers on a
// hand-moved clock.
class AuthFlowTest : public ServerFixture {
 protected:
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
  using enum PendingAuth::OfferOutcome;
  EXPECT_EQ(entry->Offer({.success = true, .username = std::string(kUser)}), kQueued);
  EXPECT_EQ(entry->Offer({.success = true, .username = std::string(kUser)}), kFull);  // one slot
  ASSERT_NE(pendingAuths().LoadAndDelete(code), nullptr);
  EXPECT_EQ(pendingAuths().LoadAndDelete(code), nullptr);  // taken once only
  EXPECT_FALSE(entry->Take().has_value());
  EXPECT_EQ(entry->Offer({.success = true, .username = std::string(kUser)}), kRemoved);
}

TEST(VerifyURLTest, NameStaysUnchangedUnlessItWouldChangeTheQuery) {
  EXPECT_EQ(verifyURL("http://192.168.1.20:9990", "ab12", "mira.tonel:oak-ivy-elm.zorv"),
            "http://192.168.1.20:9990/verify/ab12?user=mira.tonel:oak-ivy-elm.zorv");
  EXPECT_EQ(verifyURL("http://h", "c", "a b&c=d+e#f%:x.zorv"),
            "http://h/verify/c?user=a%20b%26c=d%2Be%23f%25:x.zorv");
}

}  // namespace
}  // namespace kvx::web
