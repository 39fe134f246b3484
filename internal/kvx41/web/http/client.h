#pragma once
// The outgoing side of the web service (directory-private): one JSON POST to
// a relying server, bounded in time as a whole.

#include <chrono>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx::web {

// Parts of an "http://" URL: host (brackets of an IPv6 literal removed),
// port (80 when not given), the Host header value and the request target.
struct HttpURL {
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

// Splits an "http://host[:port][/path]" URL. Fails on another scheme, an
// empty host or a port that is not a number from 1 to 65535.
Result<HttpURL> parseHttpURL(std::string_view url);

// POSTs body with Content-Type "application/json" to url and returns the
// answer's status code. The whole exchange (name resolution, connecting,
// sending, reading the answer's header) must end within `limit`; redirects
// are not followed and the answer's body is never read. Errors name the URL
// and the failing step, or say that the limit was reached.
Result<int> postJSON(std::string_view url, std::string_view body,
                     std::chrono::steady_clock::duration limit);

}  // namespace kvx::web
