#pragma once
// The one table type of the service's pending records: the started
// authentications and the setup codes, each removed by its expiry timer
// (expireAfter) or by the request that ends it.

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "internal/kvx41/web/timers.h"

namespace kvx::web {

// A text-keyed map of shared records with an ExpiresAt time point; every
// operation is atomic, and a removal is taken by exactly one of several
// concurrent removers. A record that can be closed (T::Close()) is closed
// by the removal that takes it, so whoever still holds it sees it is gone.
// The table may be bounded in all and per owner (whom a record counts
// against, e.g. the client that made it).
template <typename T>
class PendingTable {
 public:
  struct Bounds {
    size_t total = std::numeric_limits<size_t>::max();
    size_t per_owner = std::numeric_limits<size_t>::max();
    // The owner of a record; none: every record counts against "".
    const std::string& (*owner)(const T&) = nullptr;
  };
  enum class StoreOutcome { kStored, kTableFull, kOwnerFull };

  explicit PendingTable(Bounds bounds = {}) : bounds_(bounds) {}

  // Stores (or replaces) the record under key unless the table or the
  // record owner's share of it is full.
  StoreOutcome Store(std::string key, std::shared_ptr<T> v) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto old = entries_.find(key);
    const bool replaces = old != entries_.end();
    if (!replaces && entries_.size() >= bounds_.total) return StoreOutcome::kTableFull;
    size_t& mine = per_owner_[ownerOf(*v)];
    const bool same_owner = replaces && ownerOf(*old->second) == ownerOf(*v);
    if (!same_owner && mine >= bounds_.per_owner) return StoreOutcome::kOwnerFull;
    if (!same_owner) {
      ++mine;
      if (replaces) forget(ownerOf(*old->second));
    }
    entries_.insert_or_assign(std::move(key), std::move(v));
    return StoreOutcome::kStored;
  }

  std::shared_ptr<T> Load(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = entries_.find(std::string(key));
    return it == entries_.end() ? nullptr : it->second;
  }

  // Removes and returns the record; null when there was none.
  std::shared_ptr<T> LoadAndDelete(std::string_view key) {
    std::shared_ptr<T> v;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto it = entries_.find(std::string(key));
      if (it == entries_.end()) return nullptr;
      v = std::move(it->second);
      entries_.erase(it);
      forget(ownerOf(*v));
    }
    closeRemoved(*v);
    return v;
  }

  // Removes the record only while it is still `expected`; true when this
  // call removed it.
  bool DeleteIf(std::string_view key, const std::shared_ptr<T>& expected) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto it = entries_.find(std::string(key));
      if (it == entries_.end() || it->second != expected) return false;
      entries_.erase(it);
      forget(ownerOf(*expected));
    }
    closeRemoved(*expected);
    return true;
  }

  // The earliest expiry among the records of owner (of all records when
  // owner is null): when the next place becomes free at the latest.
  std::optional<Timers::Clock::time_point> NextExpiry(const std::string* owner) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<Timers::Clock::time_point> next;
    for (const auto& [key, v] : entries_) {
      if (owner != nullptr && ownerOf(*v) != *owner) continue;
      if (!next || v->ExpiresAt < *next) next = v->ExpiresAt;
    }
    return next;
  }

 private:
  const std::string& ownerOf(const T& v) const {
    static const std::string kNobody;
    return bounds_.owner != nullptr ? bounds_.owner(v) : kNobody;
  }
  // Gives back one place of owner's share; mu_ held.
  void forget(const std::string& owner) {
    const auto it = per_owner_.find(owner);
    if (it != per_owner_.end() && --it->second == 0) per_owner_.erase(it);
  }
  static void closeRemoved(T& v) {
    if constexpr (requires(T & t) { t.Close(); }) v.Close();
  }

  const Bounds bounds_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<T>> entries_;
  std::unordered_map<std::string, size_t> per_owner_;  // records per owner
};

}  // namespace kvx::web
