#include "internal/kvx41/web/routes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/derivation_gate.h"
#include "internal/kvx41/web/guards_internal.h"
#include "internal/kvx41/web/http/listener.h"
#include "pkg/shared/base/text.h"

namespace kvx::web {
namespace {

using enum Method;
using enum Access;
using enum Audit;
using enum EndpointGroup;

// The routing and access policy of the service. To add a route, add one row:
//   path     exact, or a prefix when it ends in "/" (the longest prefix wins;
//            "/verify" and the like then redirect to "/verify/"); the "/" row
//            takes the paths no other row matches but serves only "/" itself
//   methods  kPost, kGet | kPost, ... or kAnyMethod; any other method is
//            answered 405 before the handler runs (after the access rule)
//   handler  a HandlerFn declared in handlers.h
//   access   kOpen, or kToken: without the access token the answer is 401 and
//            an "API" audit event, and the handler does not run; kAnySite:
//            open, and pages of other sites may post to it too; or kOwner:
//            the token or an owner session cookie, else 401 and an
//            API_AUTH_ERROR event
//   audit    kNone (the handler writes its own events, if any), or kServed /
//            kServedAsGet: an "API" event for every served answer
//   listing  (optional) the row's lines on the start-up screen, see Listing;
//            the screen's lists follow the order of the rows below
//   refusal  (optional) Refusal::kText when the 405 is the plain-text error
//   cost     (optional) Cost::kArgon2id64MiB / kArgon2id256MiB when the handler
//            stretches a secret: the request passes the derivation gate first;
//            Cost::kInstant when it answers within microseconds and never
//            blocks: it then runs on the I/O thread
//   costly   (optional) the methods that stretch it, when not all do (a page
//            served by GET on the same path stays cheap)
// A handler that must look at the request before refusing its method (the
// order of its answers says so) takes kAnyMethod and answers
// methodNotAllowed() itself.
constexpr Route kRoutes[] = {
    {"/", kAnyMethod, handleIndex, kToken, kServedAsGet},
    {"/api/get-base-mnemonic",
     kPost,
     handleGetBaseMnemonic,
     kToken,
     kServed,
     {.group = kLegacy, .registered = "Get base identity mnemonic (direct)"},
     Refusal::kJson,
     Cost::kArgon2id256MiB},
    {"/api/server/generate",
     kPost,
     handleServerGenerate,
     kToken,
     kServed,
     {.group = kLegacy, .registered = "Generate wallet mnemonic (direct)"},
     Refusal::kJson,
     Cost::kArgon2id256MiB},
    {"/api/generate-with-proof",
     kPost,
     handleGenerateWithProof,
     kToken,
     kServed,
     {.management = "Generate wallet mnemonic (ZERO-KNOWLEDGE)",
      .group = kProofBased,
      .registered = "Generate wallet mnemonic from proof"},
     Refusal::kJson,
     Cost::kInstant},
    {"/api/get-base-mnemonic-with-proof",
     kPost,
     handleGetBaseMnemonicWithProof,
     kToken,
     kServed,
     {.management = "Get base identity mnemonic (stored in session)",
      .group = kProofBased,
      .registered = "Get base identity mnemonic from proof (stores in session)"},
     Refusal::kJson,
     Cost::kInstant},
    {"/api/identity/from-mnemonic",
     kPost,
     handleIdentityFromMnemonic,
     kToken,
     kServed,
     {.management = "Get identity from session + index",
      .group = kProofBased,
      .registered = "Get identity from session + index"},
     Refusal::kJson,
     Cost::kInstant},
    {"/api/generate",
     kPost,
     handleGenerate,
     kToken,
     kServed,
     {},
     Refusal::kText,
     Cost::kArgon2id256MiB},
    {"/api/identity",
     kPost,
     handleIdentity,
     kToken,
     kServed,
     {},
     Refusal::kText,
     Cost::kArgon2id64MiB},
    {"/api/identity/mnemonic",
     kPost,
     handleIdentityMnemonic,
     kToken,
     kServed,
     {},
     Refusal::kText,
     Cost::kArgon2id256MiB},
    {"/api/auth/init",
     kPost,
     handleAPIAuthInit,
     kOpen,
     kNone,
     {.management = "Initiate browser auth"}},
    {"/api/auth/status",
     kGet,
     handleAPIAuthStatus,
     kOpen,
     kNone,
     {.management = "Check auth status"}},
    {"/api/auth/result",
     kGet,
     handleAPIAuthResult,
     kOpen,
     kNone,
     {.management = "Get auth result"}},
    {"/api/auth/approve",
     kPost,
     handleAPIAuthApprove,
     kOwner,
     kNone,
     {.management = "Approve auth (browser)"}},
    {"/api/auth/cancel", kPost, handleAPIAuthCancel, kOpen, kNone},
    {"/api/auth/pepper",
     kPost,
     handleAPIAuthPepper,
     kToken,
     kNone,
     {},
     Refusal::kJson,
     Cost::kArgon2id64MiB},
    // Unknown codes are refused before the method is looked at. GET is the
    // page; POST derives the pepper, and takes its place at the derivation
    // gate itself once its code, name and body have passed (so that an
    // unknown code is answered at once), giving it back before the callback.
    {"/verify/", kAnyMethod, handleVerify, kOpen, kNone, {}, Refusal::kText},
    {"/api/server/approve", kAnyMethod, handleServerApprove, kOpen, kNone},
    {"/api/server/setup", kPost, handleServerSetup, kToken, kNone, {.management = "Server setup"}},
    {"/api/server/poll", kPost, handleServerPoll, kOpen, kNone},
    {"/api/identity/register", kPost, handleRegisterIdentity, kToken, kNone},
    {"/api/identity/get", kPost, handleGetIdentity, kToken, kNone},
    {"/api/identity/revoke", kAnyMethod, handleRevokeIdentity, kToken, kNone},
    {"/api/server/auth", kPost, handleServerAuth, kOpen, kNone},
    {"/api/user/auth", kPost, handleUserAuth, kOpen, kNone},
    {"/api/server/store-token", kPost, handleStoreBootstrapToken, kToken, kNone},
    {"/api/server/token",
     kAnyMethod,
     handleGetBootstrapToken,
     kToken,
     kNone,
     {.management = "Get bootstrap token"}},
    {"/api/server/bootstrap",
     kPost,
     handleServerBootstrap,
     kOpen,
     kNone,
     {.management = "Bootstrap server"}},
    {"/api/server/heartbeat",
     kPost,
     handleServerHeartbeat,
     kOpen,
     kNone,
     {.management = "Server heartbeat"}},
    {"/api/server/list", kAnyMethod, handleServerList, kToken, kNone},
    {"/register-server",
     kAnyMethod,
     handleServerRegisterPage,
     kAnySite,
     kNone,
     {.management = "Server registration page"}},
    {"/register-identity", kAnyMethod, handleIdentityRegisterPage, kAnySite, kNone},
    {"/api/identity/save",
     kAnyMethod,
     handleSaveIdentity,
     kToken,
     kNone,
     {},
     Refusal::kJson,
     Cost::kArgon2id64MiB},
    {"/api/identity/load",
     kAnyMethod,
     handleLoadIdentity,
     kToken,
     kNone,
     {},
     Refusal::kJson,
     Cost::kArgon2id64MiB},
    {"/api/identity/list", kAnyMethod, handleListIdentities, kToken, kNone},
    {"/api/identity/delete", kAnyMethod, handleDeleteIdentity, kToken, kNone},
    {"/health", kAnyMethod, handleHealth, kOpen, kNone, {}, Refusal::kJson, Cost::kInstant},
    {"/static/", kAnyMethod, handleStatic, kOpen, kNone},
};

// The row that takes every path no other row matches; it serves only itself.
constexpr std::string_view kRootPattern = "/";

bool isPrefixPattern(std::string_view p) { return p.ends_with('/'); }

class Router {
 public:
  Router() {
    for (const Route& r : kRoutes) {
      if (isPrefixPattern(r.pattern)) {
        prefixes_.push_back(&r);
      } else {
        exact_.emplace(r.pattern, &r);
      }
    }
    // Longest prefix first.
    std::sort(prefixes_.begin(), prefixes_.end(),
              [](const Route* a, const Route* b) { return a->pattern.size() > b->pattern.size(); });
  }

  const Route* exact(std::string_view path) const {
    auto it = exact_.find(path);
    return it == exact_.end() ? nullptr : it->second;
  }

  const Route* longestPrefix(std::string_view path) const {
    for (const Route* r : prefixes_) {
      if (path.starts_with(r->pattern)) return r;
    }
    return nullptr;
  }

  bool hasPrefix(std::string_view pattern) const {
    return std::any_of(prefixes_.begin(), prefixes_.end(),
                       [&](const Route* r) { return r->pattern == pattern; });
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string_view, const Route*, Hash, std::equal_to<>> exact_;
  std::vector<const Route*> prefixes_;
};

const Router& router() {
  static const Router r;
  return r;
}

Response redirect(const Request& r, std::string_view clean) {
  std::string url = escapePath(clean);
  if (!r.raw_query.empty()) url += "?" + r.raw_query;
  Response res;
  res.status = 301;
  res.SetHeader("Location", url);
  if (r.method == "GET" || r.method == "HEAD") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  if (r.method == "GET")
    res.body = "<a href=\"" + HtmlEscape(url) + "\">Moved Permanently</a>.\n\n";
  return res;
}

Response notFound() { return PlainError("404 page not found", 404); }

uint64_t gateMemory(Cost c) {
  return c == Cost::kArgon2id64MiB ? DerivationGate::kIdentityMemory
                                   : DerivationGate::kWalletMemory;
}

bool isServed(const Response& res) { return res.status >= 200 && res.status < 300 && !res.failed; }

void writeAudit(Server& s, const Request& r, const Route& route, const Response& res) {
  if (route.audit == kNone || !isServed(res)) return;
  const std::string method = route.audit == kServedAsGet ? "GET" : r.method;
  s.auditLogger.LogAPIEvent(r.path, method, network::ExtractClientIP(r.peer), res.status);
}

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::string_view seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  if (path.ends_with('/')) out += '/';
  return out;
}

RouteMatch matchRoute(std::string_view path) {
  const Router& rt = router();
  RouteMatch m;
  std::string clean = cleanPath(path);
  // "/verify" -> "/verify/" when only the prefix form is registered.
  if (!rt.exact(clean) && rt.hasPrefix(clean + "/")) {
    m.kind = RouteMatch::Kind::kRedirect;
    m.location = clean + "/";
    return m;
  }
  if (clean != path) {
    m.kind = RouteMatch::Kind::kRedirect;
    m.location = std::move(clean);
    return m;
  }
  m.route = rt.exact(path);
  if (m.route == nullptr) m.route = rt.longestPrefix(path);
  if (m.route != nullptr) m.kind = RouteMatch::Kind::kRoute;
  return m;
}

void registerRoutes() { (void)router(); }

namespace {

Response dispatch(Server& s, const Request& r) {
  if (auto refused = refuseMisdirected(s, r)) return std::move(*refused);
  const RouteMatch m = matchRoute(r.path);
  if (m.kind == RouteMatch::Kind::kRedirect) return redirect(r, m.location);
  if (m.kind == RouteMatch::Kind::kNotFound) return notFound();
  const Route& route = *m.route;
  if (route.access != kAnySite) {
    if (auto refused = refuseCrossOrigin(s, r)) return std::move(*refused);
  }
  if (route.pattern == kRootPattern && r.path != kRootPattern) return notFound();
  if (route.access == kToken && !hasValidToken(s, r)) return unauthorized(s, r);
  if (route.access == kOwner && !isOwner(s, r)) return ownerRequired(s, r);
  if (!route.methods.Allows(r.method)) return methodNotAllowed(route.refusal);
  // A memory-hard derivation waits for its turn; beyond the queue, 503.
  const bool gated = paysCost(route, r.method);
  std::optional<DerivationGate::Ticket> ticket =
      gated ? s.gate.Enter(gateMemory(route.cost), {.open = route.access == kOpen,
                                                    .client = network::ExtractClientIP(r.peer)})
            : std::nullopt;
  if (gated && !ticket) return derivationBusy(s);
  Response res = route.handler(s, r);
  ticket.reset();
  writeAudit(s, r, route, res);
  return res;
}

}  // namespace

Response serveRequest(Server& s, const Request& r) {
  Response res = dispatch(s, r);
  addSecurityHeaders(r, res);
  return res;
}

bool answersAtOnce(const Request& r) {
  const RouteMatch m = matchRoute(r.path);
  return m.kind != RouteMatch::Kind::kRoute || m.route->cost == Cost::kInstant;
}

}  // namespace kvx::web
