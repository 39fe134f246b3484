#include "internal/kvx41/web/timers.h"

#include <latch>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Timers set out of order fire in deadline order on the timer thread; a
// cancelled one never fires. The test waits on a latch the timers release.
TEST(SystemTimersTest, FireInDeadlineOrderAndCancelStopsATimer) {
  SystemTimers timers;
  std::mutex mu;
  std::string order;
  std::latch fired(3);
  auto mark = [&](char c) {
    return [&, c] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(c);
      }
      fired.count_down();
    };
  };
  const Timers::TimerId never = timers.After(milliseconds(20), [&] { order.push_back('X'); });
  timers.After(milliseconds(60), mark('c'));
  timers.After(milliseconds(30), mark('b'));
  timers.After(milliseconds(0), mark('a'));
  EXPECT_TRUE(timers.Cancel(never));
  EXPECT_FALSE(timers.Cancel(never));
  fired.wait();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, "abc");
}

TEST(ManualTimersTest, OnlyAdvancingRunsTimersAndChainedTimersRunWhenDue) {
  ManualTimers timers;
  const auto t0 = timers.Now();
  std::string order;
  timers.After(hours(2), [&] { order.push_back('b'); });
  timers.After(hours(1), [&] {
    order.push_back('a');
    timers.After(hours(0), [&] { order.push_back('n'); });  // due at the clock's time
    timers.After(hours(5), [&] { order.push_back('z'); });
  });
  timers.AdvanceClockOnly(hours(3));
  EXPECT_EQ(order, "");
  EXPECT_EQ(timers.Now(), t0 + hours(3));
  timers.RunDue();
  EXPECT_EQ(order, "abn");  // 'n' is due at t0 + 3h, after 'b'
  EXPECT_EQ(timers.PendingCount(), 1u);
  timers.Advance(hours(4));
  EXPECT_EQ(order, "abn");
  timers.Advance(hours(1));
  EXPECT_EQ(order, "abnz");
}

}  // namespace
}  // namespace kvx::web
