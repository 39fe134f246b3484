#pragma once
// The local web service: configuration, the one Server of the process, and
// Start, which serves until the process ends.

#include <cstdint>
#include <mutex>
#include <string>

#include "pkg/shared/base/error.h"

namespace kvx::audit {
class Logger;
}

namespace kvx::web {

struct ServerConfig {
  int64_t Port = 9990;
  std::string Host = "127.0.0.1";
  std::string Mode;  // "internal" or "external"
  bool TrustProxy = false;
  std::string CustomAddr;
  std::string ExternalURL;
};

// One instance per process, built by the program entry before Start and
// shared by every request thread. Fields other than the request host are
// read-only once Start has been called.
class Server {
 public:
  bool devMode = false;
  std::string baseURL;
  std::string externalURL;
  std::string listenAddr;
  audit::Logger* auditLogger = nullptr;  // not owned; may be null (no audit events)
  std::string token;
  ServerConfig config;

  void SetToken(std::string t) { token = std::move(t); }
  void SetListenAddr(std::string a) { listenAddr = std::move(a); }
  void SetBaseURL(std::string u) { baseURL = std::move(u); }

  // The Host header of the latest authentication start or registration
  // page request. Thread-safe.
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
