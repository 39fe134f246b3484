#pragma once
// Address helpers of the Server shared by the start-up code and its tests.

#include <string>
#include <vector>

#include "internal/kvx41/web/server.h"

namespace kvx::web {

// The host's IPv4 addresses (plain or IPv4-mapped IPv6), loopback left out,
// in the order the system lists the interfaces. ["127.0.0.1"] when the
// interfaces cannot be listed; may be empty.
std::vector<std::string> getLocalIPs();

// The address Start listens on: listen_addr, or "0.0.0.0:9990" when it is
// empty.
std::string listenAddrOrDefault(const std::string& listen_addr);

// The URL of the listening socket itself: for a wildcard address the first
// local address in external mode (127.0.0.1 without one, or in internal
// mode), else the listen host; with the listen port.
std::string listenURL(const Server& s, const std::vector<std::string>& local_ips);

// getBaseURL with the local address list given, for the external-mode rule.
std::string baseURLFrom(const Server& s, const std::vector<std::string>& local_ips);

}  // namespace kvx::web
