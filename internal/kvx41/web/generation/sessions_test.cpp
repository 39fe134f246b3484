#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/kvx41/web/generation/generation_api.h"
#include "internal/kvx41/web/timers.h"

namespace kvx::web {
namespace {

using Clock = SessionTable::Clock;
using std::chrono::milliseconds;
using std::chrono::minutes;

int threadsOfProcess() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Each store has its own timer, and a timer removes its key whatever the key
// holds when it fires: a renewed session still ends 30 minutes after the
// first store, and a later store dies with the earlier timer.
TEST(SessionTableTest, EveryStoreStartsItsOwnTimerThatRemovesTheKey) {
  SystemTimers timers;
  SessionTable table(minutes(30), timers);
  const Clock::time_point t0 = Clock::now();
  std::string got;

  table.StoreAt("tok", "first", t0);
  table.StoreAt("", "header client", t0 + minutes(5));
  table.StoreAt("tok", "second", t0 + minutes(10));

  ASSERT_TRUE(table.LoadAt("tok", got, t0 + minutes(29)));
  EXPECT_EQ(got, "second");  // the last store wins

  EXPECT_FALSE(table.LoadAt("tok", got, t0 + minutes(30)));  // first store's timer
  ASSERT_TRUE(table.LoadAt("", got, t0 + minutes(30)));      // other keys untouched
  EXPECT_EQ(got, "header client");

  table.StoreAt("tok", "third", t0 + minutes(31));
  ASSERT_TRUE(table.LoadAt("tok", got, t0 + minutes(39)));
  EXPECT_EQ(got, "third");
  table.ExpireDue(t0 + minutes(40));  // the second store's timer, not the third's
  EXPECT_FALSE(table.LoadAt("tok", got, t0 + minutes(40)));
  EXPECT_FALSE(table.LoadAt("", got, t0 + minutes(40)));
}

// The timer thread removes due entries on its own; looking up with the
// store's own time point shows only what that thread did.
TEST(SessionTableTest, TimerThreadRemovesEntriesWithoutLookups) {
  SystemTimers timers;
  SessionTable table(milliseconds(50), timers);
  const Clock::time_point stored = Clock::now();
  table.StoreAt("k", "words", stored);
  std::string got;
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  while (table.LoadAt("k", got, stored) && Clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(table.LoadAt("k", got, stored));
}

// Thousands of pending timers share one thread.
TEST(SessionTableTest, ManyStoresUseOneTimerThread) {
  SystemTimers timers;
  SessionTable table(minutes(30), timers);
  // The first store starts the timer thread (and, in sanitizer builds, the
  // runtime may start a helper thread of its own on the first thread start).
  table.Store("warm-up", "words");
  const int before = threadsOfProcess();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 5000; ++i) table.Store("key" + std::to_string(i % 100), "words");
  EXPECT_LE(threadsOfProcess(), before);
}

// The table key: the query token alone without a session key header, the
// token and the key apart from every other pair with one; malformed keys
// are refused.
TEST(SessionKeyTest, KeysByTokenAndHeader) {
  const auto request = [](std::string token, std::vector<std::pair<std::string, std::string>> h) {
    Request r;
    if (!token.empty()) r.query.emplace_back("token", std::move(token));
    r.headers = std::move(h);
    return r;
  };
  struct Case {
    std::string token;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string key;  // "" with ok == false: refused
    bool ok;
  };
  const std::string longest(128, 'k');
  const Case cases[] = {
      {"t0k", {}, "t0k", true},
      {"", {{"X-Access-Token", "t0k"}}, "", true},
      {"t0k", {{"X-Session-Key", "tab-A_1"}}, "t0k\ntab-A_1", true},
      {"t0k", {{"x-session-key", longest}}, "t0k\n" + longest, true},
      {"", {{"X-Session-Key", "tab"}}, "\ntab", true},
      {"t0k", {{"X-Session-Key", ""}}, "", false},
      {"t0k", {{"X-Session-Key", longest + "k"}}, "", false},
      {"t0k", {{"X-Session-Key", "tab A"}}, "", false},
      {"t0k", {{"X-Session-Key", "tab\nA"}}, "", false},
      {"t0k", {{"X-Session-Key", "t\xc3\xa9"}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? c.token : c.headers[0].second);
    const auto got = sessionKeyOf(request(c.token, c.headers));
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.key);
    } else {
      EXPECT_EQ(got.error().message(), "Invalid session key");
    }
  }
}

}  // namespace
}  // namespace kvx::web
