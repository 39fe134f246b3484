// Path cleaning and route matching. Properties: the clean form is stable
// (cleaning it again changes nothing), starts with "/" and holds no "." or
// ".." segment and no doubled slash; a clean path never redirects except to
// the slash form of a prefix route; every match is a route of the table.

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/web/routes.h"

using namespace kvx;
using namespace kvx::web;

namespace {

bool hasDotSegment(std::string_view p) {
  size_t i = 0;
  while (i < p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view seg = p.substr(i, slash - i);
    if (seg == "." || seg == "..") return true;
    i = slash + 1;
  }
  return false;
}

bool inTable(const Route* r) {
  for (const Route& t : routeTable()) {
    if (&t == r) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path = fuzz::AsText(data, size);
  const std::string clean = cleanPath(path);
  fuzz::Check(clean.starts_with('/'), "clean path does not start with a slash");
  fuzz::Check(clean.find("//") == std::string::npos, "clean path has a doubled slash");
  fuzz::Check(!hasDotSegment(clean), "clean path has a dot segment");
  fuzz::Check(cleanPath(clean) == clean, "cleaning is not stable");

  const RouteMatch m = matchRoute(path);
  if (m.kind == RouteMatch::Kind::kRoute) {
    fuzz::Check(inTable(m.route), "match outside the route table");
    fuzz::Check(path == clean, "unclean path served without a redirect");
  }
  if (m.kind == RouteMatch::Kind::kRedirect) {
    const RouteMatch next = matchRoute(m.location);
    fuzz::Check(next.kind != RouteMatch::Kind::kRedirect, "redirect leads to another redirect");
  }
  return 0;
}
