// The mnemonic session table, whose entries end on the server's timers, and
// the session key of a request.

#include <strings.h>

#include <algorithm>

#include "internal/kvx41/web/generation/generation_api.h"

namespace kvx::web {

SessionTable::SessionTable(Clock::duration ttl, Timers& timers) : ttl_(ttl), timers_(timers) {}

void SessionTable::Store(const std::string& key, std::string_view mnemonic) {
  StoreAt(key, mnemonic, timers_.Now());
}

bool SessionTable::Load(const std::string& key, std::string& out) {
  return LoadAt(key, out, timers_.Now());
}

void SessionTable::StoreAt(const std::string& key, std::string_view mnemonic,
                           Clock::time_point now) {
  const Clock::time_point deadline = now + ttl_;
  {
    std::lock_guard<std::mutex> lock(entries_->mu);
    entries_->ExpireLocked(now);
    // Assigning a fresh SecretString wipes the value it replaces.
    entries_->values[key] = SecretString(std::string(mnemonic));
    entries_->deadlines.push(Deadline{deadline, key});
  }
  expireAfter(timers_, deadline - timers_.Now(), entries_, [deadline](Entries& entries) {
    std::lock_guard<std::mutex> lock(entries.mu);
    entries.ExpireLocked(deadline);
  });
}

bool SessionTable::LoadAt(const std::string& key, std::string& out, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(entries_->mu);
  entries_->ExpireLocked(now);
  const auto it = entries_->values.find(key);
  if (it == entries_->values.end()) return false;
  out = it->second.get();
  return true;
}

void SessionTable::ExpireDue(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(entries_->mu);
  entries_->ExpireLocked(now);
}

void SessionTable::Entries::ExpireLocked(Clock::time_point now) {
  while (!deadlines.empty() && deadlines.top().at <= now) {
    values.erase(deadlines.top().key);  // the SecretString wipes itself
    deadlines.pop();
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

SessionTable& mnemonicSessions(Server& s) { return s.state.sessions.Get(kSessionTTL, s.timers); }

}  // namespace kvx::web
