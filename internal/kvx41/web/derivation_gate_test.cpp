#include "internal/kvx41/web/derivation_gate.h"

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Waits (without a time bound) until the gate shows n requests waiting.
void awaitWaiting(const DerivationGate& gate, size_t n) {
  while (gate.Waiting() < n) std::this_thread::yield();
}

// Requests wait in arrival order, a full queue refuses at once, and every
// released slot goes to the oldest waiting request.
TEST(DerivationGateTest, WaitsInArrivalOrderAndRefusesBeyondTheQueue) {
  DerivationGate gate({.slots = 1, .memory_bytes = 1024 * kMiB, .queue = 2});
  auto held = gate.Enter(256 * kMiB);
  ASSERT_TRUE(held.has_value());

  std::mutex mu;
  std::vector<std::string> order;
  auto waiter = [&](std::string name) {
    return std::thread([&, name] {
      auto t = gate.Enter(256 * kMiB);
      ASSERT_TRUE(t.has_value());
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(name);
    });
  };
  std::thread first = waiter("first");
  awaitWaiting(gate, 1);
  std::thread second = waiter("second");
  awaitWaiting(gate, 2);

  EXPECT_FALSE(gate.Enter(64 * kMiB).has_value());  // queue full: refused, not queued
  EXPECT_EQ(gate.Waiting(), 2u);
  EXPECT_GE(gate.RetryAfterSeconds(), 1);

  held.reset();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(gate.Running(), 0);
}

// Slots and memory both bound what runs together; one derivation always
// runs, however large.
TEST(DerivationGateTest, MemoryAndSlotsBoundWhatRunsTogether) {
  DerivationGate gate({.slots = 3, .memory_bytes = 300 * kMiB, .queue = 8});
  auto big = gate.Enter(512 * kMiB);  // larger than the budget, but alone
  ASSERT_TRUE(big.has_value());
  big.reset();

  auto wallet = gate.Enter(256 * kMiB);
  ASSERT_TRUE(wallet.has_value());
  std::latch admitted(1);
  std::thread identity([&] {
    auto t = gate.Enter(64 * kMiB);  // 256 + 64 MiB exceed the budget: waits
    admitted.count_down();
  });
  awaitWaiting(gate, 1);
  EXPECT_EQ(gate.Running(), 1);
  wallet.reset();
  admitted.wait();
  identity.join();

  DerivationGate two({.slots = 2, .memory_bytes = 1024 * kMiB, .queue = 8});
  auto a = two.Enter(64 * kMiB), b = two.Enter(64 * kMiB);
  ASSERT_TRUE(a && b);
  std::thread third([&] { auto t = two.Enter(64 * kMiB); });
  awaitWaiting(two, 1);  // both slots taken although memory is left
  a.reset();
  third.join();
}

// Open requests hold at most half the slots and half the queue, two waiting
// per client address; the owner's requests pass every waiting open one.
TEST(DerivationGateTest, OpenRequestsNeverCrowdOutTheOwner) {
  DerivationGate gate({.slots = 2, .memory_bytes = 1024 * kMiB, .queue = 8});
  ASSERT_EQ(gate.OpenSlots(), 1);
  ASSERT_EQ(gate.OpenQueue(), 4u);
  auto open = [](const char* client) {
    return DerivationGate::Requester{.open = true, .client = client};
  };

  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread> threads;
  auto waiter = [&](std::string name, DerivationGate::Requester who) {
    threads.emplace_back([&, name, who] {
      auto t = gate.Enter(64 * kMiB, who);
      ASSERT_TRUE(t.has_value()) << name;
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(name);
    });
  };

  auto owner = gate.Enter(64 * kMiB);
  auto legacy = gate.Enter(64 * kMiB, open("a"));
  ASSERT_TRUE(owner && legacy);
  waiter("b1", open("b"));
  awaitWaiting(gate, 1);
  waiter("b2", open("b"));
  awaitWaiting(gate, 2);
  EXPECT_FALSE(gate.Enter(64 * kMiB, open("b")).has_value());  // a third from "b"
  waiter("c", open("c"));
  awaitWaiting(gate, 3);
  waiter("d", open("d"));
  awaitWaiting(gate, 4);
  EXPECT_FALSE(gate.Enter(64 * kMiB, open("e")).has_value());  // the open half is full
  waiter("owner2", DerivationGate::Requester{});  // the owner still finds room in the queue
  awaitWaiting(gate, 5);

  // The owner's freed slot goes to the owner's request that came last; the
  // open ones still wait for the open slot.
  owner.reset();
  threads.back().join();
  threads.pop_back();
  EXPECT_EQ(gate.Waiting(), 4u);
  EXPECT_EQ(gate.Running(), 1);

  legacy.reset();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"owner2", "b1", "b2", "c", "d"}));
  EXPECT_EQ(gate.Running(), 0);
  EXPECT_EQ(gate.Waiting(), 0u);
}

TEST(DerivationGateTest, MachineLimitsNeverExceedMemory) {
  const auto l = DerivationGate::ForThisMachine();
  EXPECT_GE(l.slots, 1);
  EXPECT_TRUE(l.slots == 1 || uint64_t(l.slots) * DerivationGate::kWalletMemory <= l.memory_bytes)
      << l.slots << " slots, " << l.memory_bytes << " bytes";
  EXPECT_GE(l.queue, size_t(l.slots));
}

}  // namespace
}  // namespace kvx::web
