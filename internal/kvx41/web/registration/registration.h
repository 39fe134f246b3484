#pragma once
// Relying-server registration (directory-private): the records of the server
// registrations and bootstrap tokens (their tables: token_tables.h), the pending
// setup codes with their single-slot result queues, and the identity
// registry.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/pending_table.h"
#include "internal/kvx41/web/registration/token_file.h"
#include "internal/kvx41/web/timers.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/secret.h"

namespace kvx::web {

using WallClock = std::chrono::system_clock;
// The zero timestamp of a record ("0001-01-01T00:00:00Z" in the file).
inline constexpr WallClock::time_point kZeroTime = WallClock::time_point::min();

// Lifetimes.
inline constexpr std::chrono::hours kRegistrationTTL{24};
inline constexpr std::chrono::hours kSetupTTL{24};
inline constexpr std::chrono::hours kBootstrapTokenTTL{24 * 365};
inline constexpr std::chrono::seconds kPollWait{30};

// Byte arrays keep the difference between absent (null) and empty ("").
using OptBytes = std::optional<Bytes>;

// One registered relying server. The private fields are wiped with the
// record.
struct ServerRegistration {
  std::string ServerID;
  std::string Fingerprint;
  std::string DeviceName;
  OptBytes DilithiumPublic;
  OptBytes DilithiumPrivate;
  OptBytes Ed25519Public;
  OptBytes Ed25519Private;
  OptBytes Pepper;
  std::string MasterMnemonic;
  std::string Address;
  WallClock::time_point RegisteredAt = kZeroTime;
  WallClock::time_point LastSeen = kZeroTime;
  WallClock::time_point ExpiresAt = kZeroTime;
  std::string BootstrapToken;
  WallClock::time_point TokenExpiresAt = kZeroTime;

  ServerRegistration() = default;
  ServerRegistration(const ServerRegistration&) = default;
  ServerRegistration& operator=(const ServerRegistration&) = default;
  ~ServerRegistration();
};

struct BootstrapTokenInfo {
  std::string Token;
  WallClock::time_point ExpiresAt = kZeroTime;
  ~BootstrapTokenInfo() { Wipe(Token); }
};

// Key bytes as a record field: base64 (standard, padded), or null when absent.
json::Value bytesJSON(const OptBytes& b);

// The key fields a server record carries: in the token file and the list,
// in the bootstrap answer and in the setup poll's result, each in its own
// order.
enum class KeyField {
  kFingerprint,       // "fingerprint"
  kDeviceName,        // "device_name", left out when empty
  kDilithiumPublic,   // "dilithium_public", and the other byte arrays as
  kDilithiumPrivate,  // base64 or null (bytesJSON)
  kEd25519Public,
  kEd25519Private,
  kPepper,
  kMasterMnemonic,  // "master_mnemonic"
};

// Appends the named fields of a server record r (a ServerRegistration or a
// ServerSetupResult) to the record v, in the order given: the one writer of
// the key fields, whose answers each list their own order.
template <typename Record>
void putKeyFields(json::Value& v, const Record& r, std::initializer_list<KeyField> fields) {
  for (const KeyField f : fields) {
    switch (f) {
      case KeyField::kFingerprint:
        v["fingerprint"] = r.Fingerprint;
        break;
      case KeyField::kDeviceName:
        if (!r.DeviceName.empty()) v["device_name"] = r.DeviceName;
        break;
      case KeyField::kDilithiumPublic:
        v["dilithium_public"] = bytesJSON(r.DilithiumPublic);
        break;
      case KeyField::kDilithiumPrivate:
        v["dilithium_private"] = bytesJSON(r.DilithiumPrivate);
        break;
      case KeyField::kEd25519Public:
        v["ed25519_public"] = bytesJSON(r.Ed25519Public);
        break;
      case KeyField::kEd25519Private:
        v["ed25519_private"] = bytesJSON(r.Ed25519Private);
        break;
      case KeyField::kPepper:
        v["pepper"] = bytesJSON(r.Pepper);
        break;
      case KeyField::kMasterMnemonic:
        v["master_mnemonic"] = r.MasterMnemonic;
        break;
    }
  }
}

// RFC 3339 in the local zone with up to nine fractional digits, trailing
// zeros dropped.
std::string rfc3339NanoLocal(WallClock::time_point t);
// Reads an RFC 3339 timestamp (any fraction, "Z" or a numeric offset).
Result<WallClock::time_point> parseRfc3339(std::string_view text);
// "2006-01-02 15:04:05.999999999 -0700 MST m=+0.000000001": the long
// time form of audit messages, with the reading of the process's monotonic
// clock that `mono` stands for.
std::string longTimeText(WallClock::time_point t, std::chrono::steady_clock::time_point mono);

// JSON of a record as the token file and the list write it.
json::Value registrationJSON(const ServerRegistration& r);

// What a waiting setup poll receives.
struct ServerSetupResult {
  bool Success = false;
  std::string ServerID;
  std::string Fingerprint;
  std::string DeviceName;
  OptBytes DilithiumPublic;
  OptBytes Ed25519Public;
  OptBytes DilithiumPrivate;
  OptBytes Ed25519Private;
  OptBytes Pepper;
  std::string MasterMnemonic;
  std::string Error;
};
json::Value setupResultJSON(const ServerSetupResult& r);

// A single-slot queue of setup results that can be closed. A waiter also
// wakes when its wait is cut short by a timer.
class SetupResultQueue {
 public:
  // Puts r in the free slot; false (without waiting) when taken or closed.
  bool TrySend(std::shared_ptr<const ServerSetupResult> r);
  void Close();
  // Ends a Wait that has received nothing.
  void Interrupt();
  enum class Outcome { kValue, kClosed, kInterrupted };
  // Waits for a value, the close or an interrupt.
  Outcome Wait(std::shared_ptr<const ServerSetupResult>& out);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const ServerSetupResult> slot_;
  bool closed_ = false;
  bool interrupted_ = false;
};

struct PendingServerRegistration {
  std::string Code;
  std::string Address;
  Timers::Clock::time_point ExpiresAt;
  Timers::Clock::time_point CreatedAt;
  std::mutex mu;                                 // guards ResultChan and Result
  std::shared_ptr<SetupResultQueue> ResultChan;  // null while no poll waits
  // The result of a completed registration, kept until a poll's answer that
  // carries it has been written to its client (or the code expires).
  std::shared_ptr<const ServerSetupResult> Result;
};

// How a completed registration's result reached its setup code.
enum class Handover {
  kSent,      // into the queue of the waiting poll
  kReplaced,  // a result already waited in the queue: a fresh queue holds it
  kKept,      // no poll waits; the next poll takes it
};
// Keeps the result with its setup code and wakes the waiting poll, if any.
Handover handOverSetupResult(PendingServerRegistration& p,
                             std::shared_ptr<const ServerSetupResult> result);

// The server's setup codes (its registration state's).
PendingTable<PendingServerRegistration>& pendingServerRegistrations(Server& s);

// The identity registry: records by fingerprint hash and by server ID.
class IdentityRegistry {
 public:
  void Insert(std::shared_ptr<const core::Identity> id);
  std::shared_ptr<const core::Identity> ByFingerprint(std::string_view fingerprint) const;
  std::shared_ptr<const core::Identity> ByServerID(std::string_view server_id) const;
  // Removes the identity of the fingerprint (and its server ID entry).
  std::shared_ptr<const core::Identity> Remove(std::string_view fingerprint);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const core::Identity>> byHash_;
  std::unordered_map<std::string, std::shared_ptr<const core::Identity>> byServerID_;
};
// The server's identity registry (its registration state's).
IdentityRegistry& identityRegistry(Server& s);

// Writes an audit event to the server's logger.
void registryEvent(const Server& s, const std::string& event, const std::string& message,
                   const std::string& details);

}  // namespace kvx::web
