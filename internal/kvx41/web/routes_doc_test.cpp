// The API description (docs/openapi.json) against the route table: every row
// is described with exactly its methods and its access rule, and nothing else
// is described.

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/kvx41/web/routes.h"

namespace kvx::web {
namespace {

using nlohmann::json;

// The methods an OpenAPI path item can hold, as the request line spells them.
constexpr std::array<std::string_view, 8> kMethods = {"GET",     "PUT",  "POST",  "DELETE",
                                                      "OPTIONS", "HEAD", "PATCH", "TRACE"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

json readDescription() {
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/docs/openapi.json");
  EXPECT_TRUE(in) << "docs/openapi.json is missing";
  return json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// The description's path of a row: a prefix row "/verify/" is described as
// "/verify/{name}".
std::string describedPath(const json& paths, std::string_view pattern) {
  if (!pattern.ends_with('/') || pattern == "/") return std::string(pattern);
  for (const auto& [path, item] : paths.items()) {
    if (path.starts_with(pattern) && path.find('{') == pattern.size() && path.ends_with('}') &&
        path.find('/', pattern.size()) == std::string::npos) {
      return path;
    }
  }
  return std::string(pattern) + "{...}";
}

// Which security schemes an operation accepts: token routes take the access
// token in the query or the header; open routes take nothing or, for an
// owner's route, the header or the owner session.
std::set<std::string> schemesOf(const json& op) {
  std::set<std::string> out;
  for (const json& alternative : op.value("security", json::array())) {
    for (const auto& [name, scopes] : alternative.items()) out.insert(name);
  }
  return out;
}

bool describesAccess(Access access, const std::set<std::string>& schemes) {
  switch (access) {
    case Access::kToken:
      return schemes == std::set<std::string>{"accessTokenQuery", "accessTokenHeader"};
    case Access::kOpen:
    case Access::kAnySite:
      return schemes.empty();
    case Access::kOwner:
      return schemes == std::set<std::string>{"accessTokenHeader", "ownerSession"};
  }
  return false;
}

TEST(RouteDescriptionTest, EveryRouteIsDescribedWithItsMethodsAndAccess) {
  const json doc = readDescription();
  ASSERT_TRUE(doc.is_object());
  const json& paths = doc.at("paths");
  for (const Route& row : routeTable()) {
    const std::string path = describedPath(paths, row.pattern);
    SCOPED_TRACE(path);
    ASSERT_TRUE(paths.contains(path)) << "route " << row.pattern << " is not described";
    const json& item = paths.at(path);

    std::set<std::string> described, accepted;
    for (std::string_view m : kMethods) {
      if (item.contains(lower(m))) described.insert(std::string(m));
      if (row.methods.Allows(m)) accepted.insert(std::string(m));
    }
    const bool any_method = accepted.size() == kMethods.size() && row.methods.Allows("BREW");
    EXPECT_EQ(item.value("x-any-method", false), any_method);
    EXPECT_FALSE(described.empty());
    if (any_method) {
      EXPECT_TRUE(item.contains("x-other-methods"))
          << "how methods without an operation are answered";
    } else {
      EXPECT_EQ(described, accepted);
    }
    for (const std::string& m : described) {
      EXPECT_TRUE(describesAccess(row.access, schemesOf(item.at(lower(m))))) << m;
    }
  }
}

TEST(RouteDescriptionTest, NothingIsDescribedThatTheTableLacks) {
  const json doc = readDescription();
  ASSERT_TRUE(doc.is_object());
  const json& paths = doc.at("paths");
  std::set<std::string> rows;
  for (const Route& row : routeTable()) rows.insert(describedPath(paths, row.pattern));
  for (const auto& [path, item] : paths.items()) EXPECT_TRUE(rows.contains(path)) << path;
}

}  // namespace
}  // namespace kvx::web
