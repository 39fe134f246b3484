#pragma once
// The owner's browser sessions: opening an access URL (the main page with
// the access token) gives that browser a random session identifier in a
// cookie, and a request carrying it counts as the owner's. The identifiers
// live only in this process's memory, so a restart ends every session.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::web {

class OwnerSessions {
 public:
  // The cookie that carries a session identifier.
  static constexpr std::string_view kCookieName = "kvx_owner";
  // Sessions kept at once; opening one more ends the oldest.
  static constexpr size_t kMaxSessions = 32;

  // A new session: 32 random bytes as 64 lower-case hexadecimal characters.
  Result<std::string> Open();
  // Whether id is a live session (compared in constant time).
  bool Holds(std::string_view id) const;

  // The Set-Cookie value for a session identifier: HttpOnly, SameSite=Strict,
  // Path=/, ending with the browser.
  static std::string CookieFor(std::string_view id);
  // The session identifier in a Cookie header, or "" when it holds none.
  static std::string FromCookieHeader(std::string_view header);

 private:
  mutable std::mutex mu_;
  std::deque<SecretString> ids_;  // oldest first
};

}  // namespace kvx::web
