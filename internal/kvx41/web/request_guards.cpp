// The two refusals that come before a route's own rules: requests that do
// not name the service, and state changes that pages of other sites send.

#include "internal/kvx41/web/guards_internal.h"
#include "pkg/shared/base/text.h"

namespace kvx::web {
namespace {

// API callers read JSON; everyone else gets a short text.
Response refusal(const Request& r, std::string_view message, int status) {
  return r.path.starts_with("/api/") ? JSONError(message, status) : PlainError(message, status);
}

bool changesState(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

int hostHeaders(const Request& r) {
  int n = 0;
  for (const auto& [name, value] : r.headers) n += AsciiLower(name) == "host";
  return n;
}

}  // namespace

std::optional<Response> refuseMisdirected(const Server& s, const Request& r) {
  const int headers = hostHeaders(r);
  if (headers > 1) return refusal(r, "Invalid Host header", 400);
  if (r.host.empty()) {
    // HTTP/1.0 predates the header: such a request names the listen address.
    const bool absolute = !r.target.starts_with('/');
    if (headers == 0 && !absolute && r.version < 11) return std::nullopt;
    return refusal(r, "Invalid Host header", 400);
  }
  if (!s.hosts.Allows(r.host)) return refusal(r, "Misdirected request", 421);
  return std::nullopt;
}

std::optional<Response> refuseCrossOrigin(const Server& s, const Request& r) {
  if (!changesState(r.method)) return std::nullopt;
  const std::string origin = r.Header("Origin");
  const bool foreign_origin = !origin.empty() && !s.hosts.IsOwnOrigin(origin);
  const bool cross_site = AsciiLower(r.Header("Sec-Fetch-Site")) == "cross-site";
  if (!foreign_origin && !cross_site) return std::nullopt;
  return JSONError("Cross-origin request refused", 403);
}

}  // namespace kvx::web
