// Pending authentications: the table, the result slots and the expiry timers.

#include <algorithm>
#include <utility>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/auth/auth_flow.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {

// Keeps pending authentications from start to removal. startPendingAuth fills an entry, stores it
// within the table's limits and then arms its timer; the routes and that timer compete to remove
// it, and the one that gets it from LoadAndDelete acts on it. An entry's slot holds at most one
// approval, guarded by mu_, and closed_ stays set once Close has run, so an approval arriving
// after that is refused.
PendingAuth::OfferOutcome PendingAuth::Offer(AuthResult r) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return OfferOutcome::kRemoved;
  if (slot_) return OfferOutcome::kFull;
  slot_ = std::move(r);
  return OfferOutcome::kQueued;
}

std::optional<AuthResult> PendingAuth::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<AuthResult> r = std::move(slot_);
  // Moving from an optional leaves it engaged, so without this reset the next Offer would answer
  // kFull.
  slot_.reset();
  return r;
}

// Also discards an approval still waiting, so a Take after this returns nothing.
void PendingAuth::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  slot_.reset();
}

PendingAuthTable& pendingAuths(Server& s) {
  return s.state.auths.Get(PendingAuthTable::Bounds{
      .total = kMaxPendingAuths,
      .per_owner = kMaxPendingAuthsPerClient,
      .owner = [](const PendingAuth& a) -> const std::string& { return a.ClientAddr; },
  });
}

// The exact end still counts as alive, while authSecondsLeft already gives 0 there.
bool authExpired(const PendingAuth& a, Timers::Clock::time_point now) { return now > a.ExpiresAt; }

// Rounds down: 299.999 s left gives 299.
int64_t authSecondsLeft(const PendingAuth& a, Timers::Clock::time_point now) {
  if (now >= a.ExpiresAt) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(a.ExpiresAt - now).count();
}

std::expected<std::shared_ptr<PendingAuth>, StartRefusal> startPendingAuth(
    Server& s, std::string code, std::string username, std::string server_addr,
    std::string server_id, std::string client) {
  Timers& timers = s.timers;
  auto entry = std::make_shared<PendingAuth>();
  entry->CreatedAt = timers.Now();
  entry->ExpiresAt = entry->CreatedAt + kAuthTTL;
  // Built before the moves below, which empty server_addr and code.
  entry->CallbackURL = "http://" + server_addr + "/auth-callback/" + code;
  entry->Code = std::move(code);
  entry->Username = std::move(username);
  entry->ServerAddr = std::move(server_addr);
  entry->ServerID = std::move(server_id);
  entry->ClientAddr = std::move(client);
  // ClientAddr must be set by now, as the table counts entries per owner by it.
  if (const auto stored = pendingAuths(s).Store(entry->Code, entry);
      stored != PendingAuthTable::StoreOutcome::kStored) {
    const bool per_client = stored == PendingAuthTable::StoreOutcome::kOwnerFull;
    const auto next = pendingAuths(s).NextExpiry(per_client ? &entry->ClientAddr : nullptr);
    int64_t wait = 1;
    // Rounded up so that a retry does not come too early: 1.5 s gives 2, and an entry already due
    // gives 1.
    if (next && *next > entry->CreatedAt) {
      wait = std::max<int64_t>(
          1, std::chrono::ceil<std::chrono::seconds>(*next - entry->CreatedAt).count());
    }
    return std::unexpected(StartRefusal{stored, wait});
  }

  // The logger, not the Server, is captured: it is all the timer needs.
  audit::Logger* const logger = &s.auditLogger;
  // Armed only after the entry is stored, so a refused start leaves no timer behind.
  expireAfter(timers, kAuthTTL, s.state.auths.Shared(), entry,
              [logger](PendingAuthTable& auths, const std::shared_ptr<PendingAuth>& a) {
                const auto removed = auths.LoadAndDelete(a->Code);
                if (removed != nullptr) {
                  logger->LogSystemEvent("API_AUTH_EXPIRED", "Auth request expired",
                                         Sprintf("code=%s, user=%s", removed->Code.c_str(),
                                                 removed->Username.c_str()));
                }
              });
  return entry;
}

// A colon anywhere will do: ":.zorv" passes, ".zorv" does not.
bool validUsernameForm(std::string_view username) {
  return username.find(':') != std::string_view::npos && username.ends_with(".zorv");
}

std::string verifyURL(std::string_view base_url, std::string_view code, std::string_view username) {
  std::string url = std::string(base_url) + "/verify/" + std::string(code) + "?user=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : username) {
    // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15 below; '+' is 0x2B and
    // becomes %2B.
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      std::string_view("-._~:@!$'()*,;/?=").find(c) != std::string_view::npos;
    if (keep) {
      url.push_back(c);
    } else {
      url.push_back('%');
      url.push_back(kHex[b >> 4]);
      url.push_back(kHex[b & 0xF]);
    }
  }
  return url;
}

void authEvent(const Server& s, const std::string& event, const std::string& message,
               const std::string& details) {
  s.auditLogger.LogSystemEvent(event, message, details);
}

}  // namespace kvx::web
