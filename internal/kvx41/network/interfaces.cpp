// The host's own IPv4 addresses, read from the system's interface list.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "internal/kvx41/network/network.h"
#include "pkg/shared/base/sys.h"

namespace kvx::network {
namespace {

// Dotted text of a non-loopback IPv4 address held by sa (AF_INET, or
// AF_INET6 in the IPv4-mapped form), or "" for anything else.
std::string ipv4Text(const sockaddr* sa) {
  in_addr v4{};
  if (sa->sa_family == AF_INET) {
    std::memcpy(&v4, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, sizeof v4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(a6)) return {};  // IPv6 proper (loopback included)
    std::memcpy(&v4, a6->s6_addr + 12, sizeof v4);
  } else {
    return {};
  }
  const auto* b = reinterpret_cast<const unsigned char*>(&v4);
  if (b[0] == 127) return {};  // 127.0.0.0/8 is loopback
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::vector<std::string> LocalIPv4Addresses(const ifaddrs* list) {
  std::vector<std::string> ips;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr) continue;
    if (std::string ip = ipv4Text(it->ifa_addr); !ip.empty()) ips.push_back(std::move(ip));
  }
  return ips;
}

Result<std::vector<std::string>> ListLocalIPv4Addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return std::unexpected(SysError("list interface addresses", errno));
  }
  std::vector<std::string> ips = LocalIPv4Addresses(list);
  ::freeifaddrs(list);
  return ips;
}

}  // namespace kvx::network
