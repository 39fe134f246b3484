// The persisted tables and their group commit: one committer at a time
// applies every change queued so far to a copy of the tables, writes the
// token file once for all of them, and only then makes the copy the tables
// everyone reads.

#include <exception>

#include "internal/kvx41/web/token_tables.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/sys.h"

namespace kvx::web {

std::shared_ptr<const TokenTables> TokenStore::Current() const {
  std::lock_guard<std::mutex> lock(view_mu_);
  return current_;
}

RegistrationPtr TokenStore::Registration(std::string_view server_id) const {
  const auto t = Current();
  const auto it = t->servers.find(std::string(server_id));
  return it == t->servers.end() ? nullptr : it->second;
}

TokenPtr TokenStore::Token(std::string_view server_id) const {
  const auto t = Current();
  const auto it = t->tokens.find(std::string(server_id));
  return it == t->tokens.end() ? nullptr : it->second;
}

Status TokenStore::Commit(const Change& change) {
  Pending mine;
  mine.change = &change;
  std::unique_lock<std::mutex> lock(queue_mu_);
  queue_.push_back(&mine);
  while (!mine.done) {
    if (writing_) {
      queue_cv_.wait(lock);
      continue;
    }
    // Nobody is writing: this commit writes everything queued so far, its
    // own change included.
    writing_ = true;
    std::vector<Pending*> batch;
    batch.swap(queue_);
    lock.unlock();
    try {
      runBatch(batch);
    } catch (const std::exception& e) {
      // Out of memory while copying records: nothing was published.
      for (Pending* p : batch) p->status = Fail(std::string("saving registrations: ") + e.what());
    }
    lock.lock();
    writing_ = false;
    for (Pending* p : batch) p->done = true;
    queue_cv_.notify_all();
  }
  return mine.status;
}

size_t TokenStore::Queued() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  return queue_.size();
}

void TokenStore::runBatch(const std::vector<Pending*>& batch) {
  TokenTables next = *Current();
  bool any = false;
  for (Pending* p : batch) {
    p->changed = (*p->change)(next);
    any = any || p->changed;
  }
  if (!any) return;
  const Status written = write(next);
  if (!written) {
    for (Pending* p : batch) {
      if (p->changed) p->status = std::unexpected(written.error());
    }
    return;
  }
  auto published = std::make_shared<const TokenTables>(std::move(next));
  std::lock_guard<std::mutex> lock(view_mu_);
  current_ = std::move(published);
}

Status TokenStore::write(const TokenTables& tables) {
  if (!refusal_.empty()) return Fail(refusal_);
  std::string text = tokenDatabaseText(tables);
  WipeOnExit<std::string> wipe(text);
  if (Status st = MakeDirs(std::string(kTokenDir), 0700); !st) {
    Logf("Error creating token directory: %s", st.error().message().c_str());
    return st;
  }
  if (Status st = replaceTokenFile(text, file_); !st) {
    Logf("Error writing token file: %s", st.error().message().c_str());
    return st;
  }
  return Ok();
}

void TokenStore::Adopt(TokenTables tables, TokenFile file) {
  std::lock_guard<std::mutex> queue(queue_mu_);
  file_ = file;
  auto published = std::make_shared<const TokenTables>(std::move(tables));
  std::lock_guard<std::mutex> lock(view_mu_);
  current_ = std::move(published);
}

void TokenStore::Refuse(std::string reason) {
  std::lock_guard<std::mutex> queue(queue_mu_);
  refusal_ = std::move(reason);
}

void TokenStore::Reset() {
  Adopt({}, {});
  Refuse("");
}

Response saveFailed(const Server& s, const std::string& what, const Error& e) {
  registryEvent(s, "TOKEN_SAVE_ERROR", "Failed to save registrations", what + ": " + e.message());
  return JSONError("Failed to save registrations", 500);
}

TokenStore& tokenStore() {
  static auto* const s = new TokenStore();
  return *s;
}

}  // namespace kvx::web
