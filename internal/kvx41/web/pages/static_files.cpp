/*
 * Serves a frontend file for a path under /static/: the prefix is cut off, the rest is looked up
 * as the file name, and that name's suffix picks the Content-Type. A path outside the prefix and a
 * name without a file get the same 404.
 */
#include <array>
#include <string_view>
#include <utility>

#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/pages/frontend.h"

namespace kvx::web {
namespace {

constexpr std::string_view kStaticPrefix = "/static/";

// Content types by file suffix, case-sensitive, first match.
std::string_view contentTypeFor(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
      {".css", "text/css"},
      {".js", "application/javascript"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (name.ends_with(suffix)) return type;
  }
  // A suffix in other letters, as in A.CSS, matches nothing and ends here.
  return "text/plain";
}

}  // namespace

Response handleStatic(Server& s, const Request& r) {
  std::string_view name = r.path;
  if (!name.starts_with(kStaticPrefix)) return PlainError("404 page not found", 404);
  name.remove_prefix(kStaticPrefix.size());

  auto data = ReadFrontendFile(s, name);
  if (!data) return PlainError("404 page not found", 404);

  Response resp;
  resp.status = 200;
  resp.SetHeader("Content-Type", std::string(contentTypeFor(name)));
  resp.body = std::move(*data);
  return resp;
}

}  // namespace kvx::web
