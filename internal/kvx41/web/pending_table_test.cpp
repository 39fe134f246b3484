#include "internal/kvx41/web/pending_table.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

using std::chrono::seconds;

struct Rec {
  std::string owner;
  Timers::Clock::time_point ExpiresAt;
  bool closed = false;
  void Close() { closed = true; }
};

const std::string& ownerOf(const Rec& r) { return r.owner; }

std::shared_ptr<Rec> rec(std::string owner, int expires_in_s = 0) {
  return std::make_shared<Rec>(
      Rec{std::move(owner), Timers::Clock::time_point{} + seconds(expires_in_s)});
}

using Table = PendingTable<Rec>;
using enum Table::StoreOutcome;

// The bounds hold in all and per owner; a removal gives its place back, and
// a record replaced under its key moves its place to the new owner.
TEST(PendingTableTest, BoundsInAllAndPerOwner) {
  Table t({.total = 3, .per_owner = 2, .owner = ownerOf});
  EXPECT_EQ(t.Store("a1", rec("a")), kStored);
  EXPECT_EQ(t.Store("a2", rec("a")), kStored);
  EXPECT_EQ(t.Store("a3", rec("a")), kOwnerFull);
  EXPECT_EQ(t.Store("b1", rec("b")), kStored);
  EXPECT_EQ(t.Store("c1", rec("c")), kTableFull);
  // Replacing needs no new place in all; the same owner keeps its count.
  EXPECT_EQ(t.Store("a1", rec("a")), kStored);
  // Another owner takes the key's place: "a" has room again, "b" is full.
  EXPECT_EQ(t.Store("a1", rec("b")), kStored);
  EXPECT_EQ(t.Store("b2", rec("b")), kTableFull);
  ASSERT_NE(t.LoadAndDelete("a2"), nullptr);
  EXPECT_EQ(t.Store("b2", rec("b")), kOwnerFull);
  EXPECT_EQ(t.Store("a2", rec("a")), kStored);
}

// Exactly one removal takes a record, and that one closes it; a removal of
// a record that was replaced under its key removes nothing.
TEST(PendingTableTest, OneRemovalTakesAndClosesTheRecord) {
  Table t;
  const auto first = rec("a");
  ASSERT_EQ(t.Store("k", first), kStored);
  EXPECT_TRUE(t.DeleteIf("k", first));
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(t.DeleteIf("k", first));
  EXPECT_EQ(t.LoadAndDelete("k"), nullptr);

  const auto older = rec("a"), newer = rec("a");
  ASSERT_EQ(t.Store("k", older), kStored);
  ASSERT_EQ(t.Store("k", newer), kStored);
  EXPECT_FALSE(t.DeleteIf("k", older));
  EXPECT_EQ(t.Load("k"), newer);
  EXPECT_EQ(t.LoadAndDelete("k"), newer);
  EXPECT_TRUE(newer->closed);
  EXPECT_FALSE(older->closed);
}

TEST(PendingTableTest, NextExpiryOfAnOwnerOrOfAll) {
  Table t({.owner = ownerOf});
  const std::string a = "a", b = "b", c = "c";
  EXPECT_FALSE(t.NextExpiry(nullptr).has_value());
  ASSERT_EQ(t.Store("1", rec(a, 30)), kStored);
  ASSERT_EQ(t.Store("2", rec(b, 10)), kStored);
  ASSERT_EQ(t.Store("3", rec(a, 20)), kStored);
  EXPECT_EQ(t.NextExpiry(nullptr), Timers::Clock::time_point{} + seconds(10));
  EXPECT_EQ(t.NextExpiry(&a), Timers::Clock::time_point{} + seconds(20));
  EXPECT_FALSE(t.NextExpiry(&c).has_value());
}

}  // namespace
}  // namespace kvx::web
