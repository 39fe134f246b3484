// Relying-server registration in-process: the token file's form and
// loading, and the setup codes and long poll on a hand-moved clock.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/kvx41/web/registry_internal.h"
#include "internal/kvx41/web/routes_internal.h"
#include "internal/kvx41/web/server_test_fixture.h"
#include "internal/kvx41/web/token_store.h"
#include "pkg/shared/base/json.h"

namespace kvx::web {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

constexpr std::string_view kToken = "t0k";
constexpr std::string_view kProof =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until cond holds; the other thread makes progress on its own, so
// no time bound is needed.
template <typename F>
void waitUntil(F cond) {
  while (!cond()) std::this_thread::yield();
}

class RegistryTest : public ServerFixture {
 protected:
  RegistryTest() : ServerFixture({.token = std::string(kToken)}) {}

  void SetUp() override {
    ServerFixture::SetUp();
    serverRegistrations().Clear();
    bootstrapTokens().Clear();
    pendingServerRegistrations().Clear();
  }

  Response call(std::string method, std::string target, std::string body = "") {
    return serveRequest(server_,
                        makeRequest(std::move(method), std::move(target), std::move(body)));
  }
  std::string setup() {
    const Response r = call("POST", "/api/server/setup?token=" + std::string(kToken), "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    return bodyOf(r).value("code", "");
  }
  Response poll(const std::string& code) {
    return call("POST", "/api/server/poll", R"({"code":")" + code + R"("})");
  }
  std::shared_ptr<SetupResultQueue> queueOf(const std::string& code) {
    const auto p = pendingServerRegistrations().Load(code);
    if (p == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(p->mu);
    return p->ResultChan;
  }
};

TEST(RegistryTimeTest, TimestampsKeepNanosecondsAndDropTrailingZeros) {
  const auto base = parseRfc3339("2026-12-15T10:20:30Z");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string text;
    int64_t nanos;
  };
  for (const Case& c : std::vector<Case>{{"2026-12-15T10:20:30Z", 0},
                                         {"2026-12-15T10:20:30.5Z", 500000000},
                                         {"2026-12-15T10:20:30.000000001Z", 1},
                                         {"2026-12-15T11:20:30.25+01:00", 250000000}}) {
    const auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(*t - *base).count(), c.nanos)
        << c.text;
    // Written back in the local zone and read again: the same instant.
    const std::string written = rfc3339NanoLocal(*t);
    const auto again = parseRfc3339(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(*again, *t) << written;
    EXPECT_FALSE(written.find('.') != std::string::npos && written.find("0Z") != std::string::npos)
        << written;
  }
  EXPECT_EQ(rfc3339NanoLocal(kZeroTime), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseRfc3339("0001-01-01T00:00:00Z").value_or(WallClock::time_point{}), kZeroTime);
  for (const char* bad :
       {"2026-12-15", "2026-12-15T10:20:30", "2026-13-15T10:20:30Z", "2026-12-15T10:20:30.Z"}) {
    EXPECT_FALSE(parseRfc3339(bad).has_value()) << bad;
  }
}

// The file: entries under the file's keys, null and "" byte arrays kept
// apart, the token record's own key names, modes 0700/0600, and the same
// text after a load and a save.
TEST_F(RegistryTest, TokenFileRoundTripsUnderTheFilesKeys) {
  fs::create_directories("data/kvx41");
  const std::string fixture = R"({
  "servers": {
    "aaaa": {
      "server_id": "other-id",
      "fingerprint": "oak-ivy-elm-ash",
      "dilithium_public": "AQID",
      "dilithium_private": "",
      "ed25519_public": null,
      "ed25519_private": "",
      "pepper": "",
      "master_mnemonic": "",
      "registered_at": "2026-12-15T10:20:30.123456789Z",
      "last_seen": "2026-12-15T10:20:30Z",
      "expires_at": "2026-12-16T10:20:30Z",
      "bootstrap_token": "<tok&>",
      "token_expires_at": "2027-12-15T10:20:30Z"
    },
    "bbbb": null
  },
  "bootstrap_tokens": {
    "aaaa": {
      "Token": "<tok&>",
      "ExpiresAt": "2027-12-15T10:20:30Z"
    }
  }
})";
  std::ofstream("data/kvx41/tokens.json") << fixture;
  loadTokens();
  const auto reg = serverRegistrations().Load("aaaa");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(serverRegistrations().Load("bbbb"), nullptr);
  EXPECT_EQ(reg->ServerID, "other-id");
  EXPECT_EQ(reg->DilithiumPublic, (Bytes{1, 2, 3}));
  EXPECT_FALSE(reg->Ed25519Public.has_value());
  EXPECT_EQ(reg->DilithiumPrivate, Bytes{});
  ASSERT_NE(bootstrapTokens().Load("aaaa"), nullptr);
  EXPECT_EQ(bootstrapTokens().Load("aaaa")->Token, "<tok&>");

  saveTokens();
  const std::string text = readFile(kTokenFile);
  EXPECT_NE(text.find("\n  \"servers\": {\n    \"aaaa\": {\n      \"server_id\": \"other-id\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"dilithium_private\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"ed25519_public\": null"), std::string::npos);
  EXPECT_NE(text.find("\"Token\": \"\\u003ctok\\u0026\\u003e\""), std::string::npos) << text;
  EXPECT_NE(text.find(".123456789"), std::string::npos);
  EXPECT_EQ(text.find("device_name"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat(std::string(kTokenFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing but the file is left in the directory.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("data/kvx41")) ++entries;
  EXPECT_EQ(entries, 1);

  serverRegistrations().Clear();
  bootstrapTokens().Clear();
  loadTokens();
  saveTokens();
  EXPECT_EQ(readFile(kTokenFile), text);
}

TEST_F(RegistryTest, UnreadableTokenFileLeavesTheTablesEmpty) {
  fs::create_directories("data/kvx41");
  for (const char* bad : {"{", R"({"servers":{"x":{"pepper":"not base64!"}}})",
                          R"({"servers":{"x":{"registered_at":"yesterday"}}})", "[]"}) {
    std::ofstream("data/kvx41/tokens.json", std::ios::trunc) << bad;
    loadTokens();
    EXPECT_TRUE(serverRegistrations().Snapshot().empty()) << bad;
  }
}

// The 24-hour timer ends a code while a poll waits on it: the poll answers
// the JSON literal null, the code is gone, and one expiry event is written.
TEST_F(RegistryTest, SetupCodeExpiryEndsAWaitingPoll) {
  const std::string code = setup();
  auto waiting = std::async(std::launch::async, [&] { return poll(code); });
  waitUntil([&] { return queueOf(code) != nullptr; });
  timers_.Advance(hours(24) - seconds(1));  // polls' own 30-second timers are not set yet
  // The poll's 30-second limit passed long ago on this clock: it answered
  // pending, so the code is still there; a new poll waits again.
  EXPECT_EQ(bodyOf(waiting.get()), json::Value::parse(R"({"status":"pending"})"));
  auto second = std::async(std::launch::async, [&] { return poll(code); });
  waitUntil([&] { return queueOf(code) != nullptr; });
  timers_.AdvanceClockOnly(seconds(1));
  timers_.RunDue();
  const Response ended = second.get();
  EXPECT_EQ(ended.status, 200);
  EXPECT_EQ(ended.body, "null\n");
  EXPECT_EQ(bodyOf(poll(code)), json::Value::parse(R"({"status":"not_found"})"));
  EXPECT_EQ(events("SERVER_SETUP_EXPIRED"), 1);
}

// A code whose time is over before its timer ran: the poll and the page
// each remove it and say so; afterwards the code is unknown.
TEST_F(RegistryTest, ExpiredCodeBeforeItsTimerRan) {
  const std::string a = setup();
  const std::string b = setup();
  timers_.AdvanceClockOnly(hours(24) + seconds(1));
  EXPECT_EQ(bodyOf(poll(a)), json::Value::parse(R"({"status":"expired"})"));
  EXPECT_EQ(bodyOf(poll(a)), json::Value::parse(R"({"status":"not_found"})"));
  const Response page = call("GET", "/register-identity?code=" + b + "&type=server&id=pending");
  EXPECT_EQ(page.status, 410);
  EXPECT_NE(page.body.find("Registration code expired"), std::string::npos);
  EXPECT_EQ(page.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(call("GET", "/register-identity?code=" + b + "&type=server&id=pending").status, 404);
  timers_.RunDue();
  EXPECT_EQ(events("SERVER_SETUP_EXPIRED"), 0);
}

// Two polls on one code: the later one's queue replaces the earlier one's,
// so the registration's result reaches the later poll; the earlier one
// answers pending when its 30 seconds are up.
TEST_F(RegistryTest, TwoPollsOnOneCodeTheLaterGetsTheResult) {
  const std::string code = setup();
  auto first = std::async(std::launch::async, [&] { return poll(code); });
  waitUntil([&] { return queueOf(code) != nullptr; });
  const auto first_queue = queueOf(code);
  auto second = std::async(std::launch::async, [&] { return poll(code); });
  waitUntil([&] { return queueOf(code) != first_queue; });

  const Response reg = call("POST", "/api/identity/register?token=" + std::string(kToken),
                            R"({"proof":")" + std::string(kProof) +
                                R"(","type":"server","device_id":1000,"code":")" + code + R"("})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const json::Value result = bodyOf(second.get());
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["server_id"], bodyOf(reg)["identity"]["server_id"]);
  EXPECT_TRUE(result["dilithium_private"].is_null());
  EXPECT_TRUE(result["pepper"].is_null());
  EXPECT_EQ(result["master_mnemonic"], "");
  EXPECT_EQ(events("SERVER_APPROVE_SUCCESS"), 1);

  timers_.Advance(seconds(30));
  EXPECT_EQ(bodyOf(first.get()), json::Value::parse(R"({"status":"pending"})"));
  // The code went with the delivered result.
  EXPECT_EQ(bodyOf(poll(code)), json::Value::parse(R"({"status":"not_found"})"));
}

TEST_F(RegistryTest, RegistrationWithNoWaitingPollIsNotDelivered) {
  const std::string code = setup();
  const Response reg = call("POST", "/api/identity/register?token=" + std::string(kToken),
                            R"({"proof":")" + std::string(kProof) +
                                R"(","type":"server","device_id":4242,"code":")" + code + R"("})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  auto later = std::async(std::launch::async, [&] { return poll(code); });
  waitUntil([&] { return queueOf(code) != nullptr; });
  timers_.Advance(seconds(30));
  EXPECT_EQ(bodyOf(later.get()), json::Value::parse(R"({"status":"pending"})"));
  const std::string server_id = bodyOf(reg)["identity"]["server_id"];
  EXPECT_NE(serverRegistrations().Load(server_id), nullptr);
  EXPECT_NE(bootstrapTokens().Load(server_id), nullptr);
}

}  // namespace
}  // namespace kvx::web
