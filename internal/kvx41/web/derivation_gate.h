#pragma once
// Admission of memory-hard derivations (directory-private). Every request
// whose handler stretches a secret with Argon2id passes one gate: a few run
// at once, the rest wait in arrival order in a bounded queue, and beyond
// the queue the request is refused at once so the caller can answer 503.
// Requests that stretch nothing never touch the gate.
//
// Requests of open routes (anyone may send them) cannot crowd out the owner,
// whose requests carry the access token: open requests hold at most half of
// the slots (at least one) and half of the queue, at most two of them wait
// per client address, and a freed slot goes to the owner's oldest waiting
// request before any open one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kvx::web {

class DerivationGate {
 public:
  struct Limits {
    int slots = 1;              // derivations running at once
    uint64_t memory_bytes = 0;  // their memory together (the largest always fits alone)
    size_t queue = 16;          // requests that may wait for a slot
  };

  // Memory of the Argon2id runs a derivation makes at a time.
  static constexpr uint64_t kWalletMemory = uint64_t{256} << 20;
  static constexpr uint64_t kIdentityMemory = uint64_t{64} << 20;

  // Limits for this process: one slot per CPU it may run on, but no more
  // wallet derivations than half the memory (physical or the control
  // group's limit, whichever is smaller) holds; 16 waiting per slot.
  static Limits ForThisMachine();

  // Who asks: the owner (the default), or a request of an open route from a
  // client address.
  struct Requester {
    bool open = false;
    std::string client;
  };
  static constexpr size_t kOpenWaitingPerClient = 2;

  explicit DerivationGate(Limits limits);
  DerivationGate(const DerivationGate&) = delete;
  DerivationGate& operator=(const DerivationGate&) = delete;

  // A slot held; given back when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& o) noexcept
        : gate_(o.gate_), memory_(o.memory_), open_(o.open_), start_(o.start_) {
      o.gate_ = nullptr;
    }
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class DerivationGate;
    Ticket(DerivationGate* gate, uint64_t memory, bool open)
        : gate_(gate), memory_(memory), open_(open), start_(std::chrono::steady_clock::now()) {}
    DerivationGate* gate_;
    uint64_t memory_;
    bool open_;
    std::chrono::steady_clock::time_point start_;
  };

  // Waits, behind every request of its kind that came earlier (an open one
  // also behind every waiting owner's request), until a slot and `memory`
  // bytes are free, and takes them. Nothing, at once, when the queue (or
  // the open requests' share of it) is full. Thread-safe.
  std::optional<Ticket> Enter(uint64_t memory, const Requester& who);
  // The same for the owner.
  std::optional<Ticket> Enter(uint64_t memory);

  // Seconds a refused request should wait before it tries again: the
  // average derivation time of this process times the rounds the queue needs.
  int RetryAfterSeconds() const;

  const Limits& limits() const { return limits_; }
  size_t Waiting() const;
  int Running() const;
  // The share of the slots and of the queue that open requests may hold.
  int OpenSlots() const;
  size_t OpenQueue() const;

 private:
  struct Waiter {
    uint64_t id;
    bool open;
  };
  bool fitsLocked(uint64_t memory, bool open) const;
  bool firstInLineLocked(uint64_t id, bool open) const;
  void release(uint64_t memory, bool open, std::chrono::steady_clock::duration took);

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Waiter> waiting_;  // in arrival order
  size_t waiting_open_ = 0;
  std::unordered_map<std::string, size_t> open_waiting_by_client_;
  uint64_t next_id_ = 0;
  int running_ = 0;
  int running_open_ = 0;
  uint64_t memory_used_ = 0;
  double average_seconds_ = 5.0;  // refined by every finished derivation
};

}  // namespace kvx::web
