/*
 * Admits derivations by counting slots and memory under one mutex. Enter either takes a slot at
 * once, refuses, or queues the caller and blocks on the condition variable until it is first in
 * line and fits. The Ticket it returns carries the claimed amounts, and its destructor passes them
 * to release, which subtracts them, updates the average duration and wakes the waiters. The
 * methods ending in Locked expect the caller to hold the mutex.
 */
#include "internal/kvx41/web/derivation_gate.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace kvx::web {
namespace {

constexpr size_t kQueuePerSlot = 16;

// Prefers the affinity mask, since a process pinned to 2 of 16 CPUs should not count 16; the
// online count is the fallback when the call fails.
int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

uint64_t usableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  uint64_t total = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t{1} << 30;
  // A control group may allow less than the machine has ("max" when not).
  std::ifstream limit("/sys/fs/cgroup/memory.max");
  std::string text;
  // A missing file, "max" or a text that is no number leaves the machine's total in force; a limit
  // can only lower it.
  if (limit >> text && !text.empty() && text != "max") {
    try {
      total = std::min<uint64_t>(total, std::stoull(text));
    } catch (const std::exception&) {
    }
  }
  return total;
}

}  // namespace

// With 8 CPUs and 2 GiB, half the memory is 1 GiB, which holds four 256 MiB wallet derivations: 4
// slots and a queue of 64.
DerivationGate::Limits DerivationGate::ForThisMachine() {
  Limits l;
  l.memory_bytes = usableMemory() / 2;
  const auto by_memory = static_cast<int>(std::max<uint64_t>(1, l.memory_bytes / kWalletMemory));
  l.slots = std::min(usableCpus(), by_memory);
  l.queue = kQueuePerSlot * static_cast<size_t>(l.slots);
  return l;
}

DerivationGate::DerivationGate(Limits limits) : limits_(limits) {}

DerivationGate::Ticket::~Ticket() {
  // A moved-from ticket has a null gate, so a slot is given back once however often its ticket was
  // moved.
  if (gate_ != nullptr) gate_->release(memory_, open_, std::chrono::steady_clock::now() - start_);
}

int DerivationGate::OpenSlots() const { return std::max(1, limits_.slots / 2); }

size_t DerivationGate::OpenQueue() const { return limits_.queue / 2; }

bool DerivationGate::fitsLocked(uint64_t memory, bool open) const {
  // Tested before the idle case below, yet cannot block an idle gate: OpenSlots is at least 1, so
  // reaching it means something is running.
  if (open && running_open_ >= OpenSlots()) return false;
  if (running_ == 0) return true;  // one always runs, however large
  return running_ < limits_.slots && memory_used_ + memory <= limits_.memory_bytes;
}

// With open 1, open 2 and owner 3 waiting, 3 is first, then 1, then 2. A first request that does
// not fit holds back those behind it, even smaller ones.
bool DerivationGate::firstInLineLocked(uint64_t id, bool open) const {
  // The owner's requests are served in their own order, before any open one.
  for (const Waiter& w : waiting_) {
    if (!w.open) return !open && w.id == id;
  }
  if (!open) return false;
  for (const Waiter& w : waiting_) {
    if (w.open) return w.id == id;
  }
  return false;
}

std::optional<DerivationGate::Ticket> DerivationGate::Enter(uint64_t memory) {
  return Enter(memory, Requester{});
}

std::optional<DerivationGate::Ticket> DerivationGate::Enter(uint64_t memory, const Requester& who) {
  std::unique_lock<std::mutex> lock(mu_);
  const bool owner_waiting = waiting_.size() > waiting_open_;
  // Newcomers may not overtake: an open request needs an empty queue, the owner's only that no
  // other owner's request waits.
  const bool nobody_ahead = who.open ? waiting_.empty() : !owner_waiting;
  if (nobody_ahead && fitsLocked(memory, who.open)) {
    ++running_;
    running_open_ += who.open ? 1 : 0;
    memory_used_ += memory;
    return Ticket(this, memory, who.open);
  }
  if (waiting_.size() >= limits_.queue) return std::nullopt;
  if (who.open && (waiting_open_ >= OpenQueue() ||
                   open_waiting_by_client_[who.client] >= kOpenWaitingPerClient)) {
    // Indexing the map creates a zero entry for an unknown client; erasing it keeps refused
    // addresses from piling up.
    if (open_waiting_by_client_[who.client] == 0) open_waiting_by_client_.erase(who.client);
    return std::nullopt;
  }
  const uint64_t id = next_id_++;
  waiting_.push_back({id, who.open});
  if (who.open) {
    ++waiting_open_;
    ++open_waiting_by_client_[who.client];
  }
  // The wait releases the mutex and checks both conditions again at each wake-up; it has no time
  // limit.
  cv_.wait(lock, [&] { return firstInLineLocked(id, who.open) && fitsLocked(memory, who.open); });
  waiting_.erase(
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.id == id; }));
  if (who.open) {
    --waiting_open_;
    if (--open_waiting_by_client_[who.client] == 0) open_waiting_by_client_.erase(who.client);
  }
  ++running_;
  running_open_ += who.open ? 1 : 0;
  memory_used_ += memory;
  // The next in line may fit beside this one.
  cv_.notify_all();
  return Ticket(this, memory, who.open);
}

void DerivationGate::release(uint64_t memory, bool open, std::chrono::steady_clock::duration took) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    running_open_ -= open ? 1 : 0;
    memory_used_ -= memory;
    const double seconds = std::chrono::duration<double>(took).count();
    // A moving average: after 5.0, a derivation of 10 s gives 0.8 * 5 + 0.2 * 10 = 6 s. Time spent
    // queueing is not included, as the ticket's clock starts on admission.
    average_seconds_ = 0.8 * average_seconds_ + 0.2 * seconds;
  }
  // Wakes all waiters, because a single wake-up could reach one that is not first in line and
  // leave the slot idle.
  cv_.notify_all();
}

int DerivationGate::RetryAfterSeconds() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The one added stands for the refused caller: 4 waiting on 2 slots make ceil(5 / 2) = 3 rounds,
  // or 15 s at an average of 5 s.
  const double rounds = std::ceil(double(waiting_.size() + 1) / double(limits_.slots));
  return std::max(1, static_cast<int>(std::ceil(average_seconds_ * rounds)));
}

size_t DerivationGate::Waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_.size();
}

int DerivationGate::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

}  // namespace kvx::web
