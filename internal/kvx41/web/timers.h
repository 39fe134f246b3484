#pragma once
// The web layer's clock and one-shot timers (directory-private). Every
// time-dependent path of the service (expiry of pending authentications,
// setup codes and mnemonic sessions, the setup poll's wait) reads the time
// and starts its timers through the Server's Timers object, so the process
// runs on the system's monotonic clock while in-process tests move time by
// hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kvx::web {

class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  virtual ~Timers() = default;

  // The current time.
  virtual Clock::time_point Now() const = 0;

  // Runs fn once when `delay` has passed (a negative or zero delay: as soon
  // as possible). fn runs on a timer thread, never inside After; it must not
  // block for long, since timers due after it wait for it. Returns an id for
  // Cancel; ids are never reused.
  virtual TimerId After(Clock::duration delay, std::function<void()> fn) = 0;

  // Stops a timer that has not fired yet. True when it was stopped; false
  // when it has fired (or is firing) already or the id is unknown.
  virtual bool Cancel(TimerId id) = 0;
};

// Timers on the system's monotonic clock. All timers share one background
// thread that sleeps until the earliest deadline, so any number of pending
// timers costs one thread. The thread starts with the first timer.
class SystemTimers final : public Timers {
 public:
  SystemTimers() = default;
  ~SystemTimers() override;  // stops the thread; pending timers never fire
  SystemTimers(const SystemTimers&) = delete;
  SystemTimers& operator=(const SystemTimers&) = delete;

  Clock::time_point Now() const override { return Clock::now(); }
  TimerId After(Clock::duration delay, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  // Keyed by (deadline, id): equal deadlines fire in the order they were set.
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> pending_;
  std::map<TimerId, Clock::time_point> deadlines_;
  TimerId next_id_ = 1;
  std::thread thread_;
  bool stopping_ = false;
};

// Timers on a clock that moves only when told to, for driving time-dependent
// paths by hand. Timers fire on the thread that moves the clock.
class ManualTimers final : public Timers {
 public:
  ManualTimers() = default;

  Clock::time_point Now() const override;
  TimerId After(Clock::duration delay, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

  // Moves the clock forward by d, then runs every timer due by the new time
  // in deadline order (a timer set by a firing timer runs too when due).
  void Advance(Clock::duration d);
  // Moves the clock forward without running timers: a timer thread that has
  // not caught up yet.
  void AdvanceClockOnly(Clock::duration d);
  // Runs every timer due by the current time, in deadline order.
  void RunDue();
  // Timers set and not yet fired or cancelled.
  size_t PendingCount() const;

 private:
  mutable std::mutex mu_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> pending_;
  std::map<TimerId, Clock::time_point> deadlines_;
  TimerId next_id_ = 1;
};

// The one expiry of the service's pending records (authentications, setup
// codes, mnemonic sessions): once ttl has passed on timers, expire(*table)
// runs on the timer thread. The timer holds the table weakly: a table that
// is gone by then ends it quietly.
template <typename Table, typename Expire>
void expireAfter(Timers& timers, Timers::Clock::duration ttl, const std::shared_ptr<Table>& table,
                 Expire expire) {
  timers.After(ttl, [weak = std::weak_ptr<Table>(table), expire = std::move(expire)] {
    if (const auto t = weak.lock()) expire(*t);
  });
}

// The same for one entry of the table: expire(*table, entry) runs only while
// the entry is still held (by the table or a request).
template <typename Table, typename Entry, typename Expire>
void expireAfter(Timers& timers, Timers::Clock::duration ttl, const std::shared_ptr<Table>& table,
                 const std::shared_ptr<Entry>& entry, Expire expire) {
  expireAfter(timers, ttl, table,
              [weak = std::weak_ptr<Entry>(entry), expire = std::move(expire)](Table& t) {
                if (const auto e = weak.lock()) expire(t, e);
              });
}

}  // namespace kvx::web
