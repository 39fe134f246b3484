#pragma once
// The names the web service answers to. A request whose Host names anything
// else is refused before a handler sees it: the URLs the service hands out
// carry the access token, so they must never be built from a name a stranger
// chose, and a page that reaches the service under a name of its own (a
// rebound DNS name) must not be served. The same names give the service's
// own web origins.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::web {

// The listen address of the service, split for naming.
struct ListenAddress {
  std::string host;  // as configured, without the brackets of an IPv6 literal
  std::string port;  // decimal text
  bool wildcard;     // "", "0.0.0.0" or "::": every interface of the host

  // addr is "host:port", "[v6]:port" or ":port"; a text without a usable
  // port takes fallback_port.
  static ListenAddress Parse(std::string_view addr, int64_t fallback_port);
};

// The host names a browser can use to reach the listening socket, in the
// order the start-up screen lists them (IPv6 literals in brackets): for a
// wildcard every local address, then "127.0.0.1" and "localhost"; for
// 127.0.0.1 or localhost "127.0.0.1" and "localhost"; for ::1 "[::1]" and
// "localhost"; for any other address that address alone.
std::vector<std::string> reachableNames(const ListenAddress& listen,
                                        const std::vector<std::string>& local_ips);

// The names the service answers to, fixed at start.
class HostAllowlist {
 public:
  // Allows every name of reachableNames and the loopback names "127.0.0.1",
  // "localhost" and "[::1]", each with the listen port; in external mode
  // also every local address with the listen port; and the host (and port)
  // of external_url when one is configured. On port 80 (443 for an https
  // external URL) a name is also allowed without the port, as browsers send
  // it.
  HostAllowlist(const ListenAddress& listen, bool external_mode, std::string_view external_url,
                const std::vector<std::string>& local_ips);

  // Whether a Host header value (or the authority of an absolute request
  // target) names the service; letter case does not matter.
  bool Allows(std::string_view host) const;

  // Whether an Origin header value is one of the service's own origins:
  // "http://" and an allowed name, or the origin of the external URL.
  bool IsOwnOrigin(std::string_view origin) const;

 private:
  void add(std::string_view scheme, std::string_view host, std::string_view port);

  std::vector<std::string> hosts_;    // lower case
  std::vector<std::string> origins_;  // lower case
};

}  // namespace kvx::web
