#pragma once
// Admission of memory-hard derivations (directory-private). Every request
// whose handler stretches a secret with Argon2id passes one gate: a few run
// at once, the rest wait in arrival order in a bounded queue, and beyond
// the queue the request is refused at once so the caller can answer 503.
// Requests that stretch nothing never touch the gate.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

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

  explicit DerivationGate(Limits limits);
  DerivationGate(const DerivationGate&) = delete;
  DerivationGate& operator=(const DerivationGate&) = delete;

  // A slot held; given back when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& o) noexcept : gate_(o.gate_), memory_(o.memory_), start_(o.start_) {
      o.gate_ = nullptr;
    }
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class DerivationGate;
    Ticket(DerivationGate* gate, uint64_t memory)
        : gate_(gate), memory_(memory), start_(std::chrono::steady_clock::now()) {}
    DerivationGate* gate_;
    uint64_t memory_;
    std::chrono::steady_clock::time_point start_;
  };

  // Waits, behind every request that came earlier, until a slot and
  // `memory` bytes are free, and takes them. Nothing, at once, when the
  // queue is full. Thread-safe.
  std::optional<Ticket> Enter(uint64_t memory);

  // Seconds a refused request should wait before it tries again: the
  // average derivation time of this process times the rounds the queue needs.
  int RetryAfterSeconds() const;

  const Limits& limits() const { return limits_; }
  size_t Waiting() const;
  int Running() const;

 private:
  bool fitsLocked(uint64_t memory) const;
  void release(uint64_t memory, std::chrono::steady_clock::duration took);

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<uint64_t> waiting_;  // tickets in arrival order
  uint64_t next_id_ = 0;
  int running_ = 0;
  uint64_t memory_used_ = 0;
  double average_seconds_ = 5.0;  // refined by every finished derivation
};

// The process-wide gate with ForThisMachine() limits.
DerivationGate& derivationGate();

}  // namespace kvx::web
