/*
 * Returns the first listed local IPv4 address, or loopback when the list is empty.
 */
#include "cmd/kvx41/entry.h"
#include "internal/kvx41/network/network.h"

namespace kvx::cmd {

Result<std::string> getLocalIP() {
  auto ips = network::ListLocalIPv4Addresses();
  if (!ips) return std::unexpected(ips.error());
  if (ips->empty()) return std::string("127.0.0.1");
  return ips->front();
}

}  // namespace kvx::cmd
