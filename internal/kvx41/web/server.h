#pragma once
// The local web service: configuration, the one Server of the process, and
// Start, which serves until the process ends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/kvx41/web/derivation_gate.h"
#include "internal/kvx41/web/http/host_allowlist.h"
#include "internal/kvx41/web/owner_sessions.h"
#include "internal/kvx41/web/service_state.h"
#include "pkg/shared/base/error.h"

namespace kvx::audit {
class Logger;
}

namespace kvx::web {

class Timers;

// The port of every default address of the service.
inline constexpr int64_t kDefaultPort = 9990;

// Where the service keeps its files unless its setup says otherwise,
// relative to the working directory: the token file of the registered
// servers, and the encrypted identity files.
inline constexpr std::string_view kDefaultTokenDir = "data/kvx41";
inline constexpr std::string_view kDefaultIdentityDir = "./data/identities";

struct ServerConfig {
  int64_t Port = kDefaultPort;
  std::string Host = "127.0.0.1";
  std::string Mode = {};  // "internal" or "external"
  bool TrustProxy = false;
  std::string CustomAddr = {};
  std::string ExternalURL = {};
};

// What the service runs with, built once by the program entry.
// Every member has a default, so a designated initializer may name any few.
struct ServerSetup {
  ServerConfig config = {};
  bool devMode = false;                  // serve the pages from the source tree on disk
  std::string listenAddr = {};           // host:port, from getListenAddress
  std::string token = {};                // the access token
  std::string baseURL = {};              // chosen at start; may be empty
  std::string externalURL = {};          // copy of config.ExternalURL
  std::string generationMode = "kvx41";  // --mode: the Mode of identity records
  bool debug = false;                    // --debug: diagnostic lines of the BIP-39 steps
  // Clock and one-shot timers of the handlers (not owned; must outlive the
  // Server); null means timers of the Server's own on the system clock.
  Timers* timers = nullptr;
  // The derivation gate's limits; none means those of this machine.
  std::optional<DerivationGate::Limits> gateLimits = {};
  // The registered servers as loaded at start (loadTokens(tokenDir)); none
  // means empty tables.
  std::shared_ptr<RegistrationState> registrations = {};
  std::string tokenDir = std::string(kDefaultTokenDir);
  std::string identityDir = std::string(kDefaultIdentityDir);
};

// One instance per process, built by the program entry before Start and
// shared by every request thread. Everything but the request host, the
// owner's sessions, the gate and `state` is fixed at construction.
class Server {
 public:
  // Audit events go to logger, which must outlive the Server.
  Server(ServerSetup setup, audit::Logger& logger);
  // A service that writes no audit events.
  explicit Server(ServerSetup setup = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const ServerConfig config;
  const bool devMode;
  const std::string listenAddr;
  const std::string token;
  const std::string baseURL;
  const std::string externalURL;
  const std::string generationMode;
  const bool debug;
  const std::string tokenDir;     // the token file's directory
  const std::string identityDir;  // the identity files' directory
  const ListenAddress listen;     // listenAddr (or the default address) split for naming
  const HostAllowlist hosts;      // the names requests must use, fixed here
  audit::Logger& auditLogger;     // a disabled logger when none was given

 private:
  std::unique_ptr<Timers> ownTimers_;  // when none were given

 public:
  Timers& timers;               // the given timers, else ownTimers_
  OwnerSessions ownerSessions;  // the owner's browsers; thread-safe
  DerivationGate gate;          // admits the memory-hard requests
  // The tables of the concerns (sessions, authentications, registration,
  // templates); each is built by its folder on first use.
  mutable ServiceState state;

  // The Host header of the latest authentication start or registration
  // page request; only names hosts allows reach it. Thread-safe.
  void SetRequestHost(std::string host);
  std::string RequestHost() const;

  // Prints the start-up screen and serves until the process ends. Returns
  // only when listening or serving fails (the caller reports the error).
  Status Start();

 private:
  mutable std::mutex mu_;
  std::string requestHost_;
};

// The address to listen on for the configuration; prints one line saying
// which rule chose it.
std::string getListenAddress(ServerConfig& config);

}  // namespace kvx::web
