#pragma once
// Client addresses of the web service.

#include <string>
#include <string_view>

namespace kvx::network {

// The host part of a connection's peer address: "[::1]:5555" gives "::1",
// "10.0.0.7:80" gives "10.0.0.7", a text without a colon comes back
// unchanged. Only ever applied to the socket peer, never to forwarding
// headers. Pure; thread-safe.
std::string ExtractClientIP(std::string_view peer);

}  // namespace kvx::network
