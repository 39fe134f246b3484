#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/kvx41/web/http_server_internal.h"
#include "internal/kvx41/web/routes_internal.h"

namespace kvx::web {
namespace {

// Matched by path only; each handler checks the method itself.
constexpr Route kRoutes[] = {
    {"/", handleIndex, Access::kHandlerChecked},
    {"/api/get-base-mnemonic", handleGetBaseMnemonic, Access::kWrapped},
    {"/api/server/generate", handleServerGenerate, Access::kWrapped},
    {"/api/generate-with-proof", handleGenerateWithProof, Access::kWrapped},
    {"/api/get-base-mnemonic-with-proof", handleGetBaseMnemonicWithProof, Access::kWrapped},
    {"/api/identity/from-mnemonic", handleIdentityFromMnemonic, Access::kWrapped},
    {"/api/generate", handleGenerate, Access::kWrapped},
    {"/api/identity", handleIdentity, Access::kWrapped},
    {"/api/identity/mnemonic", handleIdentityMnemonic, Access::kWrapped},
    {"/api/server/approve", handleServerApprove, Access::kOpen},
    {"/health", handleHealth, Access::kOpen},
    {"/static/", handleStatic, Access::kOpen},
};

bool isPrefixPattern(std::string_view p) { return p.ends_with('/'); }

class Router {
 public:
  Router() {
    for (const Route& r : kRoutes) {
      Handler h = r.access == Access::kWrapped ? requireToken(r.handler) : Handler(r.handler);
      if (isPrefixPattern(r.pattern)) {
        prefixes_.push_back(&r);
      } else {
        exact_.emplace(r.pattern, &r);
      }
      handlers_.emplace(&r, std::move(h));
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

  const Handler& handler(const Route* r) const { return handlers_.at(r); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string_view, const Route*, Hash, std::equal_to<>> exact_;
  std::vector<const Route*> prefixes_;
  std::unordered_map<const Route*, Handler> handlers_;
};

const Router& router() {
  static const Router r;
  return r;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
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
    res.body = "<a href=\"" + htmlEscape(url) + "\">Moved Permanently</a>.\n\n";
  return res;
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

Response serveRequest(Server& s, const Request& r) {
  RouteMatch m = matchRoute(r.path);
  switch (m.kind) {
    case RouteMatch::Kind::kRedirect:
      return redirect(r, m.location);
    case RouteMatch::Kind::kRoute:
      return router().handler(m.route)(s, r);
    case RouteMatch::Kind::kNotFound:
      break;
  }
  return PlainError("404 page not found", 404);
}

}  // namespace kvx::web
