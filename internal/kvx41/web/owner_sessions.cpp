#include "internal/kvx41/web/owner_sessions.h"

#include <utility>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/random_hex.h"

namespace kvx::web {

Result<std::string> OwnerSessions::Open() {
  KVX_ASSIGN_OR_RETURN(std::string id, RandomHex32());
  std::lock_guard<std::mutex> lock(mu_);
  if (ids_.size() >= kMaxSessions) ids_.pop_front();
  ids_.emplace_back(id);
  return id;
}

bool OwnerSessions::Holds(std::string_view id) const {
  if (id.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  bool found = false;
  // Every identifier is compared, whichever matches, so the time taken does
  // not tell how much of a guess was right.
  for (const SecretString& known : ids_) {
    if (known->size() == id.size() &&
        crypto::ConstantTimeEqual(crypto::AsBytes(known.get()), crypto::AsBytes(id))) {
      found = true;
    }
  }
  return found;
}

std::string OwnerSessions::CookieFor(std::string_view id) {
  return std::string(kCookieName) + "=" + std::string(id) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string OwnerSessions::FromCookieHeader(std::string_view header) {
  // "name=value; name2=value2": the first pair with our name.
  while (!header.empty()) {
    const size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.starts_with(kCookieName) && pair.substr(kCookieName.size()).starts_with('=')) {
      return std::string(pair.substr(kCookieName.size() + 1));
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return "";
}

}  // namespace kvx::web
