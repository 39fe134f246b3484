// One-shot timers of the web layer on the system clock and on a hand-moved
// clock.

#include "internal/kvx41/web/timers.h"

#include <system_error>

namespace kvx::web {

// The flag is set under the mutex so run() cannot miss it between testing it and going to sleep.
// The join comes after the lock is released, because run() needs the mutex to wake and leave; a
// callback already running is waited for.
SystemTimers::~SystemTimers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Timers::TimerId SystemTimers::After(Clock::duration delay, std::function<void()> fn) {
  TimerId id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_id_++;
    const Clock::time_point deadline = Clock::now() + delay;
    pending_.emplace(std::make_pair(deadline, id), std::move(fn));
    deadlines_.emplace(id, deadline);
    if (!thread_.joinable()) {
      try {
        // The new thread blocks on mu_ until this call releases it, so it first sees the maps with
        // this timer in both.
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread now; the next timer tries again.
      }
    }
  }
  // Wakes a thread sleeping towards a later deadline: with one timer 10 s away, a new one due in 1
  // s must shorten the wait.
  cv_.notify_all();
  return id;
}

// deadlines_ supplies the time half of the pending_ key, so both maps must always change together.
bool SystemTimers::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return false;
  pending_.erase(std::make_pair(it->second, id));
  deadlines_.erase(it);
  return true;
}

void SystemTimers::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (pending_.empty()) {
      cv_.wait(lock);
      continue;
    }
    // A copy: the map may change while the lock is released.
    const Clock::time_point next = pending_.begin()->first.first;
    if (Clock::now() < next) {
      // May wake early for a new timer, a stop or no reason, so the loop looks at everything
      // again.
      cv_.wait_until(lock, next);
      continue;
    }
    // Taken out of both maps before unlocking, so Cancel now returns false; running unlocked lets
    // the callback call After or Cancel without deadlock.
    auto node = pending_.extract(pending_.begin());
    deadlines_.erase(node.key().second);
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
}

Timers::Clock::time_point ManualTimers::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

// Even a zero delay only queues fn; it waits for RunDue.
Timers::TimerId ManualTimers::After(Clock::duration delay, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  const TimerId id = next_id_++;
  const Clock::time_point deadline = now_ + delay;
  pending_.emplace(std::make_pair(deadline, id), std::move(fn));
  deadlines_.emplace(id, deadline);
  return id;
}

bool ManualTimers::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return false;
  pending_.erase(std::make_pair(it->second, id));
  deadlines_.erase(it);
  return true;
}

void ManualTimers::Advance(Clock::duration d) {
  AdvanceClockOnly(d);
  RunDue();
}

void ManualTimers::AdvanceClockOnly(Clock::duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += d;
}

void ManualTimers::RunDue() {
  std::unique_lock<std::mutex> lock(mu_);
  // A deadline equal to now_ is due: a 5 s timer fires after advancing exactly 5 s.
  while (!pending_.empty() && pending_.begin()->first.first <= now_) {
    auto node = pending_.extract(pending_.begin());
    deadlines_.erase(node.key().second);
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
}

size_t ManualTimers::PendingCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pending_.size();
}

}  // namespace kvx::web
