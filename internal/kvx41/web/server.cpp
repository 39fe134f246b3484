#include <cstdio>
#include <utility>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/network/network.h"
#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/server_internal.h"
#include "internal/kvx41/web/timers.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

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
      generationMode(std::move(setup.generationMode)),
      debug(setup.debug),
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
  auto ips = network::ListLocalIPv4Addresses();
  if (!ips) return {"127.0.0.1"};
  return std::move(*ips);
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
