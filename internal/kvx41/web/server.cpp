/*
 * Sets up a Server from its setup and works out the addresses the service listens on and hands
 * out. The text from getListenAddress goes into the setup as listenAddr; the constructor parses it
 * into listen and derives the accepted host names from that. Base URLs are computed on demand from
 * those fixed members and from the remembered request host, which changes while request threads
 * run and is therefore guarded by mu_.
 */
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
  // A function-local static outlives the constructor call, so the reference the Server keeps stays
  // valid.
  static audit::Logger logger(false);
  return logger;
}

// The match is exact and case-sensitive: "External" or an empty mode counts as internal.
bool externalMode(const ServerConfig& config) { return config.Mode == "external"; }

HostAllowlist allowlistFor(const ServerConfig& config, const ListenAddress& listen,
                           std::string_view external_url) {
  // The interfaces are listed only when a name depends on them.
  const bool by_interface = externalMode(config) || listen.wildcard;
  return HostAllowlist(listen, externalMode(config), external_url,
                       by_interface ? getLocalIPs() : std::vector<std::string>{});
}

}  // namespace

// Members are initialized in the order server.h declares them, not the order written here. listen
// reads config and listenAddr, hosts reads listen and externalURL, and timers may refer to
// *ownTimers_, so moving a declaration can make one read an unbuilt member.
Server::Server(ServerSetup setup, audit::Logger& logger)
    : config(std::move(setup.config)),
      devMode(setup.devMode),
      listenAddr(std::move(setup.listenAddr)),
      token(std::move(setup.token)),
      baseURL(std::move(setup.baseURL)),
      externalURL(std::move(setup.externalURL)),
      generationMode(std::move(setup.generationMode)),
      debug(setup.debug),
      tokenDir(std::move(setup.tokenDir)),
      identityDir(std::move(setup.identityDir)),
      listen(ListenAddress::Parse(listenAddrOrDefault(listenAddr), config.Port)),
      hosts(allowlistFor(config, listen, externalURL)),
      auditLogger(logger),
      ownTimers_(setup.timers != nullptr ? nullptr : std::make_unique<SystemTimers>()),
      timers(setup.timers != nullptr ? *setup.timers : *ownTimers_),
      gate(setup.gateLimits.value_or(DerivationGate::ForThisMachine())) {
  // Preset has to come before the first Get, which holds here because no handler has the Server
  // yet. Without a preset the first Get builds the tables.
  if (setup.registrations != nullptr) state.registration.Preset(std::move(setup.registrations));
}

Server::Server(ServerSetup setup) : Server(std::move(setup), disabledLogger()) {}

// The timers go first, so none fires into the state while it is destroyed.
Server::~Server() { ownTimers_.reset(); }

void Server::SetRequestHost(std::string host) {
  std::lock_guard<std::mutex> lock(mu_);
  requestHost_ = std::move(host);
}

// Returns a copy made under the lock, since another request thread may replace the string right
// after.
std::string Server::RequestHost() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requestHost_;
}

// The first match decides: custom address, external mode, trusted proxy, then Host. External mode
// with TrustProxy set therefore still listens on 0.0.0.0.
std::string getListenAddress(ServerConfig& config) {
  if (config.Port == 0) {
    std::printf("⚠️  Port was 0, using default port %d\n", static_cast<int>(kDefaultPort));
    // Changes the caller's configuration too, so later readers of it see 9990 rather than 0.
    config.Port = kDefaultPort;
  }
  std::string addr;
  if (!config.CustomAddr.empty()) {
    // Taken as written, so Port plays no part: ":8080" stays ":8080" even with Port 9990.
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
  // Only a failed listing gives the fallback; a successful but empty list is returned empty.
  if (!ips) return {"127.0.0.1"};
  return std::move(*ips);
}

std::string listenAddrOrDefault(const std::string& listen_addr) {
  if (!listen_addr.empty()) return listen_addr;
  return Sprintf("0.0.0.0:%lld", static_cast<long long>(kDefaultPort));
}

std::string listenURL(const Server& s, const std::vector<std::string>& local_ips) {
  // Local addresses count only in external mode. front() relies on reachableNames giving at least
  // one name even for an empty list.
  const std::vector<std::string> names =
      reachableNames(s.listen, externalMode(s.config) ? local_ips : std::vector<std::string>{});
  return "http://" + names.front() + ":" + s.listen.port;
}

std::string baseURLFrom(const Server& s, const std::vector<std::string>& local_ips) {
  if (!s.externalURL.empty()) return s.externalURL;
  // The remembered Host passed the allowlist, so it names this service.
  if (std::string host = s.RequestHost(); !host.empty()) {
    if (host.starts_with("http://") || host.starts_with("https://")) return host;
    return "http://" + host;
  }
  if (!s.baseURL.empty()) return s.baseURL;
  return listenURL(s, local_ips);
}

std::string getBaseURL(const Server& s) {
  // Only the listen address of a wildcard in external mode needs the
  // interface list; skip listing it when another rule decides.
  const bool needs_ips = externalMode(s.config) && s.listen.wildcard && s.externalURL.empty() &&
                         s.baseURL.empty() && s.RequestHost().empty();
  // baseURLFrom reads the request host again, so one that arrives after the check above still
  // wins.
  return baseURLFrom(s, needs_ips ? getLocalIPs() : std::vector<std::string>{});
}

}  // namespace kvx::web
