// The access checks the dispatcher applies to a row (the verify page also
// asks hasValidToken, to tell the derivation gate whether a derivation is
// the owner's).

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/handlers.h"
#include "pkg/shared/base/crypto.h"

namespace kvx::web {

bool hasValidToken(const Server& s, const Request& r) {
  // The query parameter wins whenever it is present and non-empty, even when
  // it is wrong and the header is right.
  std::string given = r.Query("token");
  if (given.empty()) given = r.Header("X-Access-Token");
  if (given.empty()) return false;
  // Lengths are public (the token is always 64 hex characters); only the
  // byte comparison must not leak where a difference lies.
  if (given.size() != s.token.size()) return false;
  return crypto::ConstantTimeEqual(crypto::AsBytes(given), crypto::AsBytes(s.token));
}

Response unauthorized(Server& s, const Request& r) {
  Response res = JSONError("Unauthorized", 401);
  s.auditLogger.LogAPIEvent(r.path, r.method, network::ExtractClientIP(r.peer), 401);
  return res;
}

bool isOwner(const Server& s, const Request& r) {
  if (hasValidToken(s, r)) return true;
  const std::string cookie = r.Header("Cookie");
  return !cookie.empty() && s.ownerSessions.Holds(OwnerSessions::FromCookieHeader(cookie));
}

Response ownerRequired(Server& s, const Request& r) {
  Response res = JSONError("Owner session required", 401);
  s.auditLogger.LogSystemEvent("API_AUTH_ERROR", "Owner session required",
                               network::ExtractClientIP(r.peer));
  return res;
}

}  // namespace kvx::web
