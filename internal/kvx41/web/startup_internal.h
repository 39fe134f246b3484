#pragma once
// Start-up texts of the web service (directory-private), built as strings so
// they can be checked without starting a server.

#include <string>
#include <string_view>
#include <vector>

#include "internal/kvx41/web/server.h"

namespace kvx::web {

// The address Start listens on: the configured one, or "0.0.0.0:9990" when
// none was configured.
std::string effectiveListenAddr(const Server& s);

// The start-up screen for effectiveListenAddr(s), with local_ips as
// the host's addresses (getLocalIPs).
std::string displayServerInfo(const Server& s, const std::vector<std::string>& local_ips);

// The list of the derivation endpoints Start prints before the start-up
// screen.
std::string registeredEndpoints();

// The five diagnostic lines printed first by Start.
std::string startupDiagnostics(const Server& s);

}  // namespace kvx::web
