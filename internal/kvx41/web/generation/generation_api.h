#pragma once
// Shared pieces of the generation and identity file API handlers
// (directory-private): the request records and their decoding, proof
// decoding, the answer records, and the mnemonic session table.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/timers.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/secret.h"

namespace kvx::web {

// Mode numbers of the API: 0 is the KVX-41 mode, 1 the BIP-39 mode.
inline constexpr int64_t kApiModeKvx41 = 0;
inline constexpr int64_t kApiModeBip39 = 1;

// The indexes the API accepts: user indexes and device IDs alike.
inline constexpr int64_t kMinApiIndex = core::kMinUserIndex;
inline constexpr int64_t kMaxApiIndex = core::kMaxDeviceID;

// "<what> must be between <kMinApiIndex> and <kMaxApiIndex>".
std::string apiIndexRangeError(std::string_view what);

// Request records. Secret-bearing texts wipe themselves on every way out.
struct WebRequest {
  SecretString secret;
  SecretString passphrase;
  int64_t mode = 0;
  int64_t wordCount = 0;
};
struct GetBaseMnemonicRequest {
  SecretString secret;
  SecretString passphrase;
};
struct ProofGenerateRequest {
  SecretString proof;
  int64_t mode = 0;
  int64_t wordCount = 0;
};
struct ProofBaseMnemonicRequest {
  SecretString proof;
};
struct IdentityFromMnemonicRequest {
  int64_t index = 0;
};
struct IdentityRequest {
  SecretString secret;
  SecretString passphrase;
  int64_t identityIndex = 0;
};
struct IdentityMnemonicRequest {
  SecretString secret;
  SecretString passphrase;
};
// The identity file routes. A SaveIdentityRequest's "filename" is accepted
// and not used: the store names the file after the identity.
struct SaveIdentityRequest {
  std::optional<core::Identity> identity;  // empty when absent or null
  SecretString passphrase;
  std::string filename;
};
struct LoadIdentityRequest {
  std::string filename;
  SecretString passphrase;
};

// Reads the body as one JSON value of the record: keys match without regard
// to letter case, unknown keys are ignored, absent or null keys keep their
// zero value, and a JSON null body is an empty record. Fails on an empty or
// malformed body, a non-object value or a member of the wrong type. Every
// text of the parsed tree is wiped before returning, on every path.
Status decodeRequest(std::string_view body, WebRequest& out);
Status decodeRequest(std::string_view body, GetBaseMnemonicRequest& out);
Status decodeRequest(std::string_view body, ProofGenerateRequest& out);
Status decodeRequest(std::string_view body, ProofBaseMnemonicRequest& out);
Status decodeRequest(std::string_view body, IdentityFromMnemonicRequest& out);
Status decodeRequest(std::string_view body, IdentityRequest& out);
Status decodeRequest(std::string_view body, IdentityMnemonicRequest& out);
Status decodeRequest(std::string_view body, SaveIdentityRequest& out);
Status decodeRequest(std::string_view body, LoadIdentityRequest& out);

// Decodes a proof: exactly 64 hexadecimal characters (either case) into 32
// bytes. The error message is the client's answer text: "Proof required",
// "Invalid proof length" or "Invalid proof format".
Result<SecretBytes> decodeProof(std::string_view hex);

// A word count taken from a request as the engine's int. Values beyond the
// int range saturate, so the engine still refuses them.
int engineWordCount(int64_t count);

// The wallet mnemonic of the direct routes for mode 0 or 1 (already checked);
// debug prints the BIP-39 steps' diagnostic lines.
Result<std::string> deriveDirectWallet(std::string_view secret, std::string_view passphrase,
                                       int64_t mode, int64_t word_count, bool debug);

// Answer records, fields in declared order, empty texts left out.
// WebResponse: "success", "result", "error".
json::Value webResponse(bool success, std::string_view result, std::string_view error);
// IdentityResponse: "success", "identity" (left out when null), "error".
json::Value identityResponse(bool success, const core::ZORVIdentity* identity,
                             std::string_view error);
// BaseMnemonicResponse: "success", "error".
json::Value baseMnemonicResponse(bool success, std::string_view error);

// The answer style of /api/generate, /api/identity and /api/identity/mnemonic:
// status 200, the record as JSON and a newline, Content-Type
// "text/plain; charset=utf-8"; marked failed when the record's "success" is
// not true. The record's texts are wiped afterwards.
Response recordAnswer(json::Value record);

// The mnemonic session table: base identity mnemonics by the request's
// "token" query value. Every store starts its own one-shot timer on the
// server's timers that removes the key when it fires, whatever the key holds
// by then; lookups also drop entries whose timer is due, so expiry never
// depends on the timer thread's timing. All operations are thread-safe.
// Values are wiped when replaced or removed.
class SessionTable {
 public:
  using Clock = Timers::Clock;

  // timers must outlive the table's use; a timer that fires after the table
  // is gone does nothing.
  SessionTable(Clock::duration ttl, Timers& timers);
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Stores (or replaces) the mnemonic under key and starts a timer.
  void Store(const std::string& key, std::string_view mnemonic);
  // Copies the entry under key into out; false when there is none.
  bool Load(const std::string& key, std::string& out);

  // Same as Store/Load, but at an explicit point in time, and the removal
  // of every entry whose timer is due at `now`.
  void StoreAt(const std::string& key, std::string_view mnemonic, Clock::time_point now);
  bool LoadAt(const std::string& key, std::string& out, Clock::time_point now);
  void ExpireDue(Clock::time_point now);

 private:
  struct Deadline {
    Clock::time_point at;
    std::string key;
    bool operator>(const Deadline& o) const { return at > o.at; }
  };
  // What the timers reach, weakly: gone with the table.
  struct Entries {
    std::mutex mu;
    std::unordered_map<std::string, SecretString> values;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines;
    void ExpireLocked(Clock::time_point now);
  };

  const Clock::duration ttl_;
  Timers& timers_;
  const std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

// The optional request header that names a client's own session under its
// access token, and the longest value it may carry.
inline constexpr std::string_view kSessionKeyHeader = "X-Session-Key";
inline constexpr size_t kMaxSessionKeyBytes = 128;

// The session table key of a request: the "token" query value, as it was
// before session keys existed, or, when the request carries an X-Session-Key
// header, that value joined with the key, so that clients sharing one access
// token (say two browser tabs) each keep their own base mnemonic. A key is 1
// to 128 of the characters A-Z, a-z, 0-9, "-" and "_"; any other value
// fails with the client's answer text "Invalid session key".
Result<std::string> sessionKeyOf(const Request& r);

// Lifetime of a mnemonic session entry.
inline constexpr std::chrono::seconds kSessionTTL{1800};

// The server's session table (its state's, built on first use).
SessionTable& mnemonicSessions(Server& s);

}  // namespace kvx::web
