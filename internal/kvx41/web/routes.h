#pragma once
// The route table of the web service and the dispatcher that applies it
// (the top of the web service: nothing below includes it). The rows' types
// are in route.h.

#include <span>
#include <string>
#include <string_view>

#include "internal/kvx41/web/route.h"

namespace kvx::web {

// Every route of the service, one entry per pattern.
std::span<const Route> routeTable();

// The clean form of a request path: "//" collapsed, "." and ".." resolved,
// a leading "/" added, a trailing "/" kept when the path had one; "" and
// every path that resolves to nothing give "/".
std::string cleanPath(std::string_view path);

struct RouteMatch {
  enum class Kind { kRoute, kRedirect, kNotFound };
  Kind kind = Kind::kNotFound;
  const Route* route = nullptr;  // kRoute
  std::string location;          // kRedirect: the clean (decoded) path to go to
};

// Matches a decoded request path against the table: a non-clean path and
// "/verify", "/static" (a prefix pattern without its slash) redirect; an
// exact pattern wins over prefixes; the longest prefix wins; "/" takes the
// rest when it is registered.
RouteMatch matchRoute(std::string_view path);

// Builds the route registry; called once at start. Later calls do nothing.
void registerRoutes();

// Answers a request, in this order: a Host that does not name the service
// (421) and a state change from another site's page on any row but kAnySite
// (403), see guards_internal.h; a redirect (301, query kept) or the
// plain-text "404 page not found" (also for every path the "/" row takes
// other than "/" itself); the row's access rule; its methods; the
// derivation gate for a memory-hard row; its handler; then the row's audit
// event. Every answer then gets the headers of addSecurityHeaders.
Response serveRequest(Server& s, const Request& r);

// Whether serveRequest answers r without blocking: a redirect, a 404 or a
// kInstant row. Such requests are answered on the I/O thread.
bool answersAtOnce(const Request& r);

}  // namespace kvx::web
