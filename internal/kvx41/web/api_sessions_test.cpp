#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/kvx41/web/api_internal.h"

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
  SessionTable table(minutes(30));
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

// The background thread removes due entries on its own; looking up with the
// store's own time point shows only what that thread did.
TEST(SessionTableTest, TimerThreadRemovesEntriesWithoutLookups) {
  SessionTable table(milliseconds(50));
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
  SessionTable table(minutes(30));
  // The first store starts the timer thread (and, in sanitizer builds, the
  // runtime may start a helper thread of its own on the first thread start).
  table.Store("warm-up", "words");
  const int before = threadsOfProcess();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 5000; ++i) table.Store("key" + std::to_string(i % 100), "words");
  EXPECT_LE(threadsOfProcess(), before);
}

}  // namespace
}  // namespace kvx::web
