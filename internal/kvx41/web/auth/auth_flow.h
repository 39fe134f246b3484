#pragma once
// The relying-server authentication flow (directory-private): the pending
// authentications, their single-slot result queues and expiry timers, and
// the callback to the relying server.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/pending_table.h"
#include "internal/kvx41/web/timers.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::web {

// Lifetime of a pending authentication.
inline constexpr std::chrono::seconds kAuthTTL{300};
// Limit of one callback exchange with the relying server.
inline constexpr std::chrono::seconds kCallbackLimit{10};
// Knock words derived by the legacy verification.
inline constexpr int kKnockWordCount = 12;

// What one pending authentication may hold, and how many strangers may make
// the service hold: the longest user name, server ID and server address
// (host of 255 bytes, ":" and a port of 5 digits), and the pending
// authentications in all and per client address.
inline constexpr size_t kMaxUsernameBytes = 256;
inline constexpr size_t kMaxServerIDBytes = 128;
inline constexpr size_t kMaxServerAddrBytes = 261;
inline constexpr size_t kMaxPendingAuths = 10000;
inline constexpr size_t kMaxPendingAuthsPerClient = 100;

// The answer to an approval whose entry was removed (cancelled or expired)
// while its callback was under way.
inline constexpr std::string_view kApprovalDropped = "Authentication expired or cancelled";

inline constexpr std::string_view kUsernameFormatError =
    "Username must be in format: firstname.lastname:word1-word2-word3.zorv";

// An approval waiting for the relying server's poll. The service only ever
// queues successes with the user name.
struct AuthResult {
  bool success = false;
  std::string username;
};

// One started authentication. The fields are fixed once the entry is stored;
// the result slot is the entry's own single-slot queue.
class PendingAuth {
 public:
  std::string Code;
  std::string Username;
  std::string ServerAddr;
  std::string ServerID;
  Timers::Clock::time_point ExpiresAt;
  Timers::Clock::time_point CreatedAt;
  std::string CallbackURL;
  std::string ClientAddr;  // the address of the relying server that started it

  enum class OfferOutcome { kQueued, kFull, kRemoved };
  // Puts r into the empty slot, without waiting. kFull when an approval
  // already waits there; kRemoved when the entry has left the table (expired
  // or cancelled), so that nobody will ever take it.
  OfferOutcome Offer(AuthResult r);
  // Takes the waiting result, if any, without waiting.
  std::optional<AuthResult> Take();
  // Marks the entry removed: later offers are dropped.
  void Close();

 private:
  std::mutex mu_;
  std::optional<AuthResult> slot_;
  bool closed_ = false;
};

// The pending authentications by code, at most kMaxPendingAuths in all and
// kMaxPendingAuthsPerClient per ClientAddr.
using PendingAuthTable = PendingTable<PendingAuth>;

// The server's pending authentications (its state's, built on first use).
PendingAuthTable& pendingAuths(Server& s);

// Whether the entry's lifetime is over at `now` (strictly after ExpiresAt).
bool authExpired(const PendingAuth& a, Timers::Clock::time_point now);
// Whole seconds left at `now`, rounded down; 0 when none are left.
int64_t authSecondsLeft(const PendingAuth& a, Timers::Clock::time_point now);

// Stores a new entry and starts its expiry timer, which removes the entry
// when it fires and writes the expiry event only when that removal took it.
// Refused, with the seconds until a place frees up, when the table or the
// client's share of it is full.
struct StartRefusal {
  PendingAuthTable::StoreOutcome outcome;
  int64_t retry_after_seconds;
};
std::expected<std::shared_ptr<PendingAuth>, StartRefusal> startPendingAuth(
    Server& s, std::string code, std::string username, std::string server_addr,
    std::string server_id, std::string client);

// The user-name form check of start and approve: contains ":" and ends with
// ".zorv".
bool validUsernameForm(std::string_view username);

// host[:port] with a DNS name (letters, digits, hyphens, dots), a dotted
// IPv4 address or a bracketed IPv6 address, and a port from 1 to 65535; at
// most kMaxServerAddrBytes. Nothing else may stand in the callback URL.
bool validServerAddress(std::string_view addr);
// At most kMaxUsernameBytes and nothing that EscapeControls would change:
// no control character, no byte that is not UTF-8.
bool validUsernameBounds(std::string_view username);
// At most kMaxServerIDBytes, with the same characters as a user name.
bool validServerID(std::string_view server_id);

// The verification URL of a code: "<base URL>/verify/<code>?user=<name>".
// The name is percent-encoded only where it would otherwise change the
// query's meaning (spaces, "%", "&", "+", "#" and the like); the usual form
// firstname.lastname:w1-w2-w3.zorv stays unchanged.
std::string verifyURL(std::string_view base_url, std::string_view code, std::string_view username);

// POSTs {"code","success","username","pepper","reason"} (empty pepper and
// reason left out) to the callback URL; any answer but 200 is an error
// ("callback returned status %d"), as is a transport failure or the limit
// of kCallbackLimit passing.
Status sendCallback(std::string_view callback_url, std::string_view code, bool success,
                    std::string_view username, std::string_view pepper, std::string_view reason);

// The two sides of the verification URL, after handleVerify has found the
// code and checked the user name: the authentication page and the legacy
// verification by master secret.
Response handleVerifyGet(Server& s, const Request& r, const std::string& code,
                         const std::string& user);
Response handleVerifyPost(Server& s, const Request& r, const std::string& code,
                          const std::string& user);

// Writes an audit event to the server's logger.
void authEvent(const Server& s, const std::string& event, const std::string& message,
               const std::string& details);

}  // namespace kvx::web
