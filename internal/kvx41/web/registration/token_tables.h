#pragma once
// The persisted tables of the relying servers (directory-private): what the
// token file holds, and the one way to change it. Readers see the tables as
// last written to the file; a change is applied to the newest tables, written,
// and only then seen by anyone. Changes that arrive while a write is under way
// share the next write.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/kvx41/web/registration/registration.h"
#include "internal/kvx41/web/registration/token_file.h"
#include "pkg/shared/base/error.h"

namespace kvx::web {

// Stored records never change: a change stores a new record in place of the
// old one, so a record a reader holds is never half-changed.
using RegistrationPtr = std::shared_ptr<const ServerRegistration>;
using TokenPtr = std::shared_ptr<const BootstrapTokenInfo>;

struct TokenTables {
  std::map<std::string, RegistrationPtr> servers;  // by server ID
  std::map<std::string, TokenPtr> tokens;          // by server ID
};

// The answer to a change that could not be saved: 500 {"error":"Failed to
// save registrations"}, and a TOKEN_SAVE_ERROR event saying what and why.
Response saveFailed(const Server& s, const std::string& what, const Error& e);

class TokenStore {
 public:
  // The token file is "<dir>/tokens.json"; dir is made when first written.
  explicit TokenStore(std::string dir);

  // The tables as the token file holds them.
  std::shared_ptr<const TokenTables> Current() const;
  RegistrationPtr Registration(std::string_view server_id) const;
  TokenPtr Token(std::string_view server_id) const;

  // A change looks at the newest tables, which may be newer than what its
  // caller read, and changes them only when its checks pass there. It
  // returns false when it changed nothing.
  using Change = std::function<bool(TokenTables&)>;

  // Applies change to the newest tables and writes the token file with it;
  // returns once the file holds the change (or the change made none). Changes
  // committed while a write is under way are applied together and written
  // once, after it. When the write fails, the change is dropped (the tables
  // stay as the file holds them) and the error is returned.
  [[nodiscard]] Status Commit(const Change& change);

  // How many commits wait for the next write.
  size_t Queued();

  // Set-up, while no commit runs. Takes the tables loaded at start and the
  // file they came from.
  void Adopt(TokenTables tables, TokenFile file);
  // Refuses every later write with reason (a damaged token file that could
  // not be moved aside must never be overwritten); "" allows writes again.
  void Refuse(std::string reason);

 private:
  struct Pending {
    const Change* change = nullptr;
    bool changed = false;
    bool done = false;
    Status status = {};
  };
  // Applies a batch to a copy of the current tables and writes it.
  void runBatch(const std::vector<Pending*>& batch);
  Status write(const TokenTables& tables);
  // The token file text of the tables: two-space indentation, entries in
  // key order, no newline at the end. Each stored record's text is made
  // once and kept while the record is stored.
  std::string fileText(const TokenTables& tables);

  mutable std::mutex view_mu_;  // guards current_
  std::shared_ptr<const TokenTables> current_ = std::make_shared<TokenTables>();

  std::mutex queue_mu_;  // guards queue_ and writing_
  std::condition_variable queue_cv_;
  std::vector<Pending*> queue_;
  bool writing_ = false;

  const std::string dir_;
  // Used only by the commit that is writing.
  TokenFile file_;
  std::string refusal_;
  struct RecordText {
    RegistrationPtr record;
    std::string text;  // holds key material: wiped when replaced
    RecordText() = default;
    RecordText(const RecordText&) = delete;
    RecordText& operator=(const RecordText&) = delete;
    ~RecordText();
  };
  std::map<std::string, RecordText> texts_;  // by server ID
};

// The server's registered servers and bootstrap tokens (its registration
// state's).
TokenStore& tokenStore(Server& s);

// The registration's part of the service state.
struct RegistrationState {
  // The token file goes in token_dir.
  explicit RegistrationState(std::string token_dir) : tokens(std::move(token_dir)) {}

  PendingTable<PendingServerRegistration> setupCodes;  // by code
  IdentityRegistry identities;
  TokenStore tokens;  // the registered servers and bootstrap tokens
};

// The server's registration state (built on first use, in s.tokenDir), as
// shared ownership for what may run after the Server is gone.
const std::shared_ptr<RegistrationState>& registrationState(Server& s);

// The text of one record as the token file holds it, at the file's top
// level (two-space indentation, no newline at the end).
std::string registrationText(const ServerRegistration& r);
std::string tokenText(const BootstrapTokenInfo& t);
// Parses a token file's text into tables; returns them with the entry counts
// of "servers" and "bootstrap_tokens" (null entries counted, not kept).
struct LoadedTokens {
  TokenTables tables;
  size_t servers = 0;
  size_t tokens = 0;
};
Result<LoadedTokens> parseTokenDatabase(std::string_view text);

}  // namespace kvx::web
