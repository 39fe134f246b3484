// Relying-server registration in-process: the token file's form and
// loading, and the setup codes and long poll on a hand-moved clock.

#include "internal/kvx41/web/registration/registration.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/kvx41/web/registration/token_store.h"
#include "internal/kvx41/web/registration/token_tables.h"
#include "internal/kvx41/web/routes.h"
#include "internal/kvx41/web/server_test_fixture.h"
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

// Counts the replacements of the token file (renames onto its name) from
// its construction on; the token directory must exist.
class FileReplacements {
 public:
  explicit FileReplacements(const std::string& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO), 0);
  }
  ~FileReplacements() { ::close(fd_); }
  // Renames reported so far (the kernel reports one before the rename returns).
  int Count() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && std::string_view(e->name) == "tokens.json") ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// A commit whose change waits on a latch: while it is held, the token store
// is writing, and every other commit queues for the next write.
class HeldWrite {
 public:
  explicit HeldWrite(TokenStore& store)
      : thread_([this, &store] {
          const Status st = store.Commit([this](TokenTables&) {
            entered_.count_down();
            release_.wait();
            return false;  // changes nothing, so its batch writes nothing
          });
          EXPECT_TRUE(st.has_value());
        }) {
    entered_.wait();
  }
  ~HeldWrite() { Release(); }
  void Release() {
    if (!thread_.joinable()) return;
    release_.count_down();
    thread_.join();
  }

 private:
  std::latch entered_{1};
  std::latch release_{1};
  std::thread thread_;
};

class RegistryTest : public ServerFixture {
 protected:
  RegistryTest() : ServerFixture({.token = std::string(kToken)}) {}

  Response call(std::string method, std::string target, std::string body = "") {
    return serveRequest(server_,
                        makeRequest(std::move(method), std::move(target), std::move(body)));
  }
  std::string setup() {
    const Response r = call("POST", "/api/server/setup?token=" + std::string(kToken), "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    return bodyOf(r).value("code", "");
  }
  Response registerServer(int device_id) {
    return call("POST", "/api/identity/register?token=" + std::string(kToken),
                R"({"proof":")" + std::string(kProof) + R"(","type":"server","device_id":)" +
                    std::to_string(device_id) + "}");
  }
  Response heartbeat(const std::string& server_id) {
    return call("POST", "/api/server/heartbeat", R"({"server_id":")" + server_id + R"("})");
  }
  Response poll(const std::string& code) {
    return call("POST", "/api/server/poll", R"({"code":")" + code + R"("})");
  }
  // Writes the token file again from the tables of store (the server's).
  Status rewrite(TokenStore* store = nullptr) {
    return (store != nullptr ? *store : tokenStore(server_)).Commit([](TokenTables&) {
      return true;
    });
  }
  std::shared_ptr<SetupResultQueue> queueOf(const std::string& code) {
    const auto p = pendingServerRegistrations(server_).Load(code);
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
  fs::create_directories(server_.tokenDir);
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
  std::ofstream(tokenFilePath(server_.tokenDir)) << fixture;
  auto loaded = loadTokens(server_.tokenDir);
  TokenStore* store = &loaded->tokens;
  const auto reg = store->Registration("aaaa");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(store->Registration("bbbb"), nullptr);
  EXPECT_EQ(reg->ServerID, "other-id");
  EXPECT_EQ(reg->DilithiumPublic, (Bytes{1, 2, 3}));
  EXPECT_FALSE(reg->Ed25519Public.has_value());
  EXPECT_EQ(reg->DilithiumPrivate, Bytes{});
  ASSERT_NE(store->Token("aaaa"), nullptr);
  EXPECT_EQ(store->Token("aaaa")->Token, "<tok&>");

  ASSERT_TRUE(rewrite(store));
  const std::string text = readFile(tokenFilePath(server_.tokenDir));
  EXPECT_NE(text.find("\n  \"servers\": {\n    \"aaaa\": {\n      \"server_id\": \"other-id\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"dilithium_private\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"ed25519_public\": null"), std::string::npos);
  EXPECT_NE(text.find("\"Token\": \"\\u003ctok\\u0026\\u003e\""), std::string::npos) << text;
  EXPECT_NE(text.find(".123456789"), std::string::npos);
  EXPECT_EQ(text.find("device_name"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  // Exactly the indented form of the whole file as one JSON value.
  EXPECT_EQ(json::MarshalIndent(json::Value::parse(text)), text);
  struct stat st {};
  ASSERT_EQ(::stat(tokenFilePath(server_.tokenDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing but the file is left in the directory.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(server_.tokenDir)) ++entries;
  EXPECT_EQ(entries, 1);

  loaded = loadTokens(server_.tokenDir);
  ASSERT_TRUE(rewrite(&loaded->tokens));
  EXPECT_EQ(readFile(tokenFilePath(server_.tokenDir)), text);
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
  Response answer = second.get();
  answer.on_sent();  // written to its client
  const json::Value result = bodyOf(answer);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["server_id"], bodyOf(reg)["identity"]["server_id"]);
  EXPECT_TRUE(result["dilithium_private"].is_null());
  EXPECT_TRUE(result["pepper"].is_null());
  EXPECT_EQ(result["master_mnemonic"], "");
  EXPECT_EQ(events("SERVER_APPROVE_SUCCESS"), 1);

  timers_.Advance(seconds(30));
  EXPECT_EQ(bodyOf(first.get()), json::Value::parse(R"({"status":"pending"})"));
  // The code went with the result once its answer was written.
  EXPECT_EQ(bodyOf(poll(code)), json::Value::parse(R"({"status":"not_found"})"));
}

// Changes made while a write is under way wait for it, are not seen before
// their own write, and all share that one write.
TEST_F(RegistryTest, ChangesWaitingForAWriteShareTheNextOne) {
  fs::create_directories(server_.tokenDir);
  FileReplacements writes(server_.tokenDir);
  constexpr int kChanges = 20;
  std::vector<std::future<Response>> stored;
  HeldWrite held(tokenStore(server_));
  for (int i = 0; i < kChanges; ++i) {
    stored.push_back(std::async(std::launch::async, [this, i] {
      return call("POST", "/api/server/store-token?token=" + std::string(kToken),
                  R"({"server_id":"s)" + std::to_string(i) + R"(","bootstrap_token":"t"})");
    }));
  }
  waitUntil([&] { return tokenStore(server_).Queued() == kChanges; });
  for (auto& f : stored) {
    EXPECT_EQ(f.wait_for(seconds(0)), std::future_status::timeout);
  }
  EXPECT_TRUE(tokenStore(server_).Current()->tokens.empty());
  EXPECT_EQ(call("GET", "/api/server/token?server_id=s0&token=" + std::string(kToken)).status, 404);
  held.Release();
  for (auto& f : stored) EXPECT_EQ(f.get().status, 200);
  EXPECT_EQ(writes.Count(), 1);
  const json::Value file = json::Value::parse(readFile(tokenFilePath(server_.tokenDir)));
  EXPECT_EQ(file["bootstrap_tokens"].size(), static_cast<size_t>(kChanges));
}

// The interleaving that once put a replaced registration back: a heartbeat
// has read a registration, a new registration of the same server replaces
// it, and the heartbeat's change comes after. Both orders of the two changes
// in one write; the stored record is the newest registration, in memory and
// in the file.
TEST_F(RegistryTest, HeartbeatNeverPutsBackAReplacedRegistration) {
  const Response first = registerServer(1000);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string server_id = bodyOf(first)["identity"]["server_id"];
  std::string previous = tokenStore(server_).Registration(server_id)->BootstrapToken;
  for (const bool heartbeat_first : {true, false}) {
    SCOPED_TRACE(heartbeat_first ? "heartbeat queued first" : "registration queued first");
    std::future<Response> beat;
    std::future<Response> again;
    {
      HeldWrite held(tokenStore(server_));
      auto queueBeat = [&] {
        beat = std::async(std::launch::async, [&] { return heartbeat(server_id); });
      };
      auto queueRegistration = [&] {
        again = std::async(std::launch::async, [&] { return registerServer(1000); });
      };
      if (heartbeat_first)
        queueBeat();
      else
        queueRegistration();
      waitUntil([&] { return tokenStore(server_).Queued() == 1; });
      if (heartbeat_first)
        queueRegistration();
      else
        queueBeat();
      waitUntil([&] { return tokenStore(server_).Queued() == 2; });
    }
    ASSERT_EQ(beat.get().status, 200);
    ASSERT_EQ(again.get().status, 200);
    const auto stored = tokenStore(server_).Registration(server_id);
    EXPECT_NE(stored->BootstrapToken, previous);
    EXPECT_EQ(stored->BootstrapToken, tokenStore(server_).Token(server_id)->Token);
    EXPECT_GE(stored->LastSeen, stored->RegisteredAt);
    const json::Value file = json::Value::parse(readFile(tokenFilePath(server_.tokenDir)));
    EXPECT_EQ(file["servers"][server_id]["bootstrap_token"], stored->BootstrapToken);
    previous = stored->BootstrapToken;
  }
}

// A result that no poll waited for, or whose answer never reached its
// client, stays with its code: the next poll answers it at once. The code
// goes only once an answer carrying it has been written.
TEST_F(RegistryTest, ResultWaitsForAPollWhoseAnswerIsWritten) {
  const std::string code = setup();
  const Response reg = call("POST", "/api/identity/register?token=" + std::string(kToken),
                            R"({"proof":")" + std::string(kProof) +
                                R"(","type":"server","device_id":4242,"code":")" + code + R"("})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string server_id = bodyOf(reg)["identity"]["server_id"];
  for (int unwritten = 0; unwritten < 2; ++unwritten) {
    const Response got = poll(code);  // answered without waiting
    EXPECT_EQ(bodyOf(got)["server_id"], server_id);
    ASSERT_TRUE(got.on_sent);
  }
  Response delivered = poll(code);
  delivered.on_sent();
  EXPECT_EQ(bodyOf(poll(code)), json::Value::parse(R"({"status":"not_found"})"));
}

}  // namespace
}  // namespace kvx::web
