#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "cmd/kvx41/entry.h"
#include "cmd/kvx41/entry_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::cmd {

std::optional<std::string> pickLocalIPv4(const ifaddrs* list) {
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr) continue;
    in_addr v4{};
    if (ifa->ifa_addr->sa_family == AF_INET) {
      std::memcpy(&v4, &reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr, sizeof v4);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(a6)) continue;  // IPv6 proper (loopback included)
      std::memcpy(&v4, a6->s6_addr + 12, sizeof v4);
    } else {
      continue;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4);
    if (bytes[0] == 127) continue;  // loopback
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) continue;
    return std::string(text);
  }
  return std::nullopt;
}

Result<std::string> getLocalIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return Fail(Sprintf("list interface addresses: %s", std::strerror(errno)),
                ErrorKind::kUnavailable);
  }
  std::optional<std::string> ip = pickLocalIPv4(list);
  ::freeifaddrs(list);
  return ip.value_or("127.0.0.1");
}

}  // namespace kvx::cmd
