#pragma once
// Addresses of the web service: client addresses of connections and the
// host's own addresses.

#include <ifaddrs.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx::network {

// The host part of a connection's peer address: "[::1]:5555" gives "::1",
// "10.0.0.7:80" gives "10.0.0.7", a text without a colon comes back
// unchanged. Only ever applied to the socket peer, never to forwarding
// headers. Pure; thread-safe.
std::string ExtractClientIP(std::string_view peer);

// A host and port text ("host:port", "[v6]:port", ":port", or a host alone)
// split in two. The host loses the brackets of an IPv6 literal; the port is
// "" when the text has none.
struct HostPort {
  std::string host;
  std::string port;
};

// Splits listen addresses and Host header values. Fails on a bracket that is
// not closed, on text after "]" other than ":port", and on more than one
// colon outside brackets. The port is not checked further. Pure.
Result<HostPort> SplitHostPort(std::string_view text);

// The IPv4 addresses of an interface list in dotted form, in list order:
// entries that have an address and a network mask, are not loopback
// (127.0.0.0/8) and are IPv4 or IPv4-mapped IPv6. Pure.
std::vector<std::string> LocalIPv4Addresses(const ifaddrs* list);

// LocalIPv4Addresses of this host's interfaces (may be empty). Fails only
// when the interfaces cannot be listed: "list interface addresses: <reason>".
Result<std::vector<std::string>> ListLocalIPv4Addresses();

}  // namespace kvx::network
