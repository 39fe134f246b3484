// The persisted tables and their group commit: one committer at a time
// applies every change queued so far to a copy of the tables, writes the
// token file once for all of them, and only then makes the copy the tables
// everyone reads.

#include <exception>

#include "internal/kvx41/web/registration/token_tables.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/sys.h"

namespace kvx::web {
namespace {

// Appends a value's text written at the top level as it reads two levels
// down: every line after the first indented by four more spaces.
void appendNested(std::string& out, std::string_view text) {
  for (size_t at = 0;;) {
    const size_t nl = text.find('\n', at);
    out.append(text.substr(at, nl == std::string_view::npos ? nl : nl + 1 - at));
    if (nl == std::string_view::npos) return;
    out.append(4, ' ');
    at = nl + 1;
  }
}

// `"key": {` ... `}` of one table inside the file, entries in key order.
template <typename Map, typename TextOf>
void appendTable(std::string& out, std::string_view key, const Map& entries, TextOf textOf) {
  out += "  ";
  out += json::MarshalIndent(json::Value(std::string(key)));
  if (entries.empty()) {
    out += ": {}";
    return;
  }
  out += ": {\n";
  bool first = true;
  for (const auto& [id, record] : entries) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    out += json::MarshalIndent(json::Value(id));
    out += ": ";
    textOf(id, record, out);
  }
  out += "\n  }";
}

}  // namespace

TokenStore::RecordText::~RecordText() { Wipe(text); }

std::string TokenStore::fileText(const TokenTables& tables) {
  // Texts of records no longer stored go first.
  for (auto it = texts_.begin(); it != texts_.end();) {
    const auto stored = tables.servers.find(it->first);
    it = stored == tables.servers.end() ? texts_.erase(it) : std::next(it);
  }
  std::string out = "{\n";
  appendTable(out, "servers", tables.servers,
              [&](const std::string& id, const RegistrationPtr& reg, std::string& to) {
                RecordText& cached = texts_[id];
                if (cached.record != reg) {
                  Wipe(cached.text);
                  cached.text = registrationText(*reg);
                  cached.record = reg;
                }
                appendNested(to, cached.text);
              });
  out += ",\n";
  appendTable(out, "bootstrap_tokens", tables.tokens,
              [](const std::string&, const TokenPtr& tok, std::string& to) {
                std::string text = tokenText(*tok);
                appendNested(to, text);
                Wipe(text);
              });
  out += "\n}";
  return out;
}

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

TokenStore::TokenStore(std::string dir) : dir_(std::move(dir)) {}

Status TokenStore::write(const TokenTables& tables) {
  if (!refusal_.empty()) return Fail(refusal_);
  std::string text = fileText(tables);
  WipeOnExit<std::string> wipe(text);
  if (Status st = MakeDirs(dir_, 0700); !st) {
    Logf("Error creating token directory: %s", st.error().message().c_str());
    return st;
  }
  if (Status st = replaceTokenFile(dir_, text, file_); !st) {
    Logf("Error writing token file: %s", st.error().message().c_str());
    return st;
  }
  return Ok();
}

void TokenStore::Adopt(TokenTables tables, TokenFile file) {
  std::lock_guard<std::mutex> queue(queue_mu_);
  file_ = file;
  texts_.clear();
  auto published = std::make_shared<const TokenTables>(std::move(tables));
  std::lock_guard<std::mutex> lock(view_mu_);
  current_ = std::move(published);
}

void TokenStore::Refuse(std::string reason) {
  std::lock_guard<std::mutex> queue(queue_mu_);
  refusal_ = std::move(reason);
}

Response saveFailed(const Server& s, const std::string& what, const Error& e) {
  registryEvent(s, "TOKEN_SAVE_ERROR", "Failed to save registrations", what + ": " + e.message());
  return JSONError("Failed to save registrations", 500);
}

}  // namespace kvx::web
