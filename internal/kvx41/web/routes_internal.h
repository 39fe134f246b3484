#pragma once
// The route table of the web service and the matching rules (directory-private).

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/kvx41/web/handlers.h"

namespace kvx::web {

using Handler = std::function<Response(Server&, const Request&)>;

// A handler that first runs the access-token check: without a valid token
// the answer is unauthorized() and next does not run.
Handler requireToken(HandlerFn next);

enum class Access {
  kOpen,            // no token needed
  kWrapped,         // registered behind requireToken
  kHandlerChecked,  // the handler runs hasValidToken itself
};

struct Route {
  std::string_view pattern;  // exact path, or a prefix when it ends in "/"
  HandlerFn handler;
  Access access;
};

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

// Answers a request: redirect (301, query kept), the matching handler with
// its access rule, or the plain-text "404 page not found".
Response serveRequest(Server& s, const Request& r);

}  // namespace kvx::web
