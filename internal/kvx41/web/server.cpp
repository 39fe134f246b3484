#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/server_internal.h"
#include "internal/kvx41/web/timers.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

// Dotted text of a non-loopback IPv4 address held by sa (AF_INET, or
// AF_INET6 in the IPv4-mapped form), or "" for anything else.
std::string ipv4Text(const sockaddr* sa) {
  in_addr v4{};
  if (sa->sa_family == AF_INET) {
    std::memcpy(&v4, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, sizeof v4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(a6)) return {};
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

// The logger of a Server built without one.
audit::Logger& disabledLogger() {
  static audit::Logger logger(false);
  return logger;
}

}  // namespace

Server::Server(ServerSetup setup, audit::Logger& logger)
    : config(std::move(setup.config)),
      devMode(setup.devMode),
      listenAddr(std::move(setup.listenAddr)),
      token(std::move(setup.token)),
      baseURL(std::move(setup.baseURL)),
      externalURL(std::move(setup.externalURL)),
      auditLogger(logger),
      timers(setup.timers != nullptr ? *setup.timers : systemTimers()) {}

Server::Server(ServerSetup setup) : Server(std::move(setup), disabledLogger()) {}

void Server::SetRequestHost(std::string host) {
  std::lock_guard<std::mutex> lock(mu_);
  requestHost_ = std::move(host);
}

std::string Server::RequestHost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requestHost_;
}

std::string getListenAddress(ServerConfig& config) {
  if (config.Port == 0) {
    std::printf("⚠️  Port was 0, using default port %d\n", static_cast<int>(kDefaultPort));
    config.Port = kDefaultPort;
  }
  std::string addr;
  if (!config.CustomAddr.empty()) {
    addr = config.CustomAddr;
    std::printf("🔍 Using custom address: %s\n", addr.c_str());
  } else if (config.Mode == "external") {
    addr = Sprintf("0.0.0.0:%lld", static_cast<long long>(config.Port));
    std::printf("🔍 External mode, using: %s\n", addr.c_str());
  } else if (config.TrustProxy) {
    addr = Sprintf("127.0.0.1:%lld", static_cast<long long>(config.Port));
    std::printf("🔍 Trust proxy mode, using: %s\n", addr.c_str());
  } else {
    addr = Sprintf("%s:%lld", config.Host.c_str(), static_cast<long long>(config.Port));
    std::printf("🔍 Internal mode, using: %s\n", addr.c_str());
  }
  return addr;
}

std::vector<std::string> getLocalIPs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {"127.0.0.1"};
  std::vector<std::string> ips;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    if (std::string ip = ipv4Text(it->ifa_addr); !ip.empty()) ips.push_back(std::move(ip));
  }
  freeifaddrs(list);
  return ips;
}

std::string baseURLFrom(const Server& s, const std::vector<std::string>& local_ips) {
  if (!s.externalURL.empty()) return s.externalURL;
  if (!s.baseURL.empty()) return s.baseURL;
  if (std::string host = s.RequestHost(); !host.empty()) {
    if (host.starts_with("http://") || host.starts_with("https://")) return host;
    return "http://" + host;
  }
  const auto port = static_cast<long long>(s.config.Port);
  if (s.config.Mode == "external") {
    for (const std::string& ip : local_ips) {
      if (ip != "127.0.0.1" && ip != "::1") return Sprintf("http://%s:%lld", ip.c_str(), port);
    }
  }
  return Sprintf("http://127.0.0.1:%lld", port);
}

std::string getBaseURL(const Server& s) {
  // Only the external-mode rule needs the interface list; skip listing it
  // when an earlier rule decides.
  if (s.config.Mode != "external" || !s.externalURL.empty() || !s.baseURL.empty()) {
    return baseURLFrom(s, {});
  }
  return baseURLFrom(s, getLocalIPs());
}

}  // namespace kvx::web
