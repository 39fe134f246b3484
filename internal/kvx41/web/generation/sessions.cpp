// The mnemonic session table and its one-shot timers. All timers share one
// background thread that sleeps until the earliest deadline, so any number of
// stores costs one thread.

#include <strings.h>

#include <algorithm>
#include <system_error>

#include "internal/kvx41/web/generation/generation_api.h"

namespace kvx::web {

SessionTable::SessionTable(Clock::duration ttl) : ttl_(ttl) {}

SessionTable::~SessionTable() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SessionTable::Store(const std::string& key, std::string_view mnemonic) {
  StoreAt(key, mnemonic, Clock::now());
}

bool SessionTable::Load(const std::string& key, std::string& out) {
  return LoadAt(key, out, Clock::now());
}

void SessionTable::StoreAt(const std::string& key, std::string_view mnemonic,
                           Clock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    expireLocked(now);
    // Assigning a fresh SecretString wipes the value it replaces.
    entries_[key] = SecretString(std::string(mnemonic));
    timers_.push(Timer{now + ttl_, key});
    startThreadLocked();
  }
  cv_.notify_all();
}

bool SessionTable::LoadAt(const std::string& key, std::string& out, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  expireLocked(now);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  out = it->second.get();
  return true;
}

void SessionTable::ExpireDue(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  expireLocked(now);
}

void SessionTable::expireLocked(Clock::time_point now) {
  while (!timers_.empty() && timers_.top().deadline <= now) {
    entries_.erase(timers_.top().key);  // the SecretString wipes itself
    timers_.pop();
  }
}

void SessionTable::startThreadLocked() {
  if (thread_.joinable()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread now: lookups still drop due entries, and the next store
    // tries again.
  }
}

void SessionTable::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (timers_.empty()) {
      cv_.wait(lock);
    } else {
      // A copy: the queue may reallocate while the lock is released.
      const Clock::time_point next = timers_.top().deadline;
      cv_.wait_until(lock, next);
    }
    expireLocked(Clock::now());
  }
}

Result<std::string> sessionKeyOf(const Request& r) {
  std::string key = r.Query("token");
  const auto header = std::find_if(r.headers.begin(), r.headers.end(), [](const auto& h) {
    return h.first.size() == kSessionKeyHeader.size() &&
           strncasecmp(h.first.data(), kSessionKeyHeader.data(), h.first.size()) == 0;
  });
  if (header == r.headers.end()) return key;
  const std::string& given = header->second;
  const bool valid = !given.empty() && given.size() <= kMaxSessionKeyBytes &&
                     std::all_of(given.begin(), given.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_';
                     });
  if (!valid) return Fail("Invalid session key", ErrorKind::kInvalidArgument);
  // A newline occurs in no key, so no query value and key give the table key
  // of another pair, nor that of a client without a key.
  key += '\n';
  key += given;
  return key;
}

SessionTable& mnemonicSessions(Server& s) { return s.state.sessions.Get(kSessionTTL); }

}  // namespace kvx::web
