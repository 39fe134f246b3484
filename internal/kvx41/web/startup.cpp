/*
 * Prints the start-up screen and then serves requests. The text is built by functions that only
 * return strings, from the Server and the route table, and Server::Start writes them to standard
 * output in order before it hands the thread to ListenAndServe. The address shown, the one bound
 * and the one the Server parsed all come from listenAddrOrDefault, so they agree.
 */
#include <cstdio>
#include <string_view>
#include <utility>

#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/web/http/listener.h"
#include "internal/kvx41/web/routes.h"
#include "internal/kvx41/web/server_internal.h"
#include "internal/kvx41/web/startup_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/text.h"

namespace kvx::web {
namespace {

// Terminal escape sequences that select a text colour. A colour stays on until kReset is written,
// so each use below is closed by one.
constexpr char kCyan[] = "\x1b[38;5;51m";
constexpr char kYellow[] = "\x1b[38;5;226m";
constexpr char kGreen[] = "\x1b[38;5;46m";
constexpr char kRed[] = "\x1b[38;5;196m";
constexpr char kReset[] = "\x1b[0m";

// The line character takes several bytes in UTF-8, so it is appended as a string 60 times rather
// than filled in as a single char.
std::string rule() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "─";
  return r;
}

// A row's line in an endpoint list: its method (GET for a row that takes
// more than one), its pattern and the description.
std::string endpointLine(std::string_view indent, const Route& row, std::string_view description) {
  std::string_view method = row.methods.Single();
  if (method.empty()) method = "GET";
  // The views need not end in a null character, so each is passed with its length. The method is
  // padded to 4 columns and the pattern to 37; longer ones are not cut but push the rest of the
  // line to the right.
  return Sprintf("%.*s%-4.*s %-37.*s - %.*s\n", static_cast<int>(indent.size()), indent.data(),
                 static_cast<int>(method.size()), method.data(),
                 static_cast<int>(row.pattern.size()), row.pattern.data(),
                 static_cast<int>(description.size()), description.data());
}

}  // namespace

// Leaves out the access token, which displayServerInfo does print.
std::string startupDiagnostics(const Server& s) {
  std::string out;
  out += "🔍 DEBUG - listenAddr before server start: " + Quote(s.listenAddr) + "\n";
  out += Sprintf("🔍 DEBUG - config.Port: %lld\n", static_cast<long long>(s.config.Port));
  out += "🔍 DEBUG - config.Mode: " + s.config.Mode + "\n";
  out += "🔍 DEBUG - config.CustomAddr: " + Quote(s.config.CustomAddr) + "\n";
  out += "🔍 DEBUG - externalURL: " + Quote(s.externalURL) + "\n";
  return out;
}

// Goes through the whole route table once per group, so groups appear in the order of kGroups and
// rows in table order. A route in neither group is not listed.
std::string registeredEndpoints() {
  constexpr std::pair<EndpointGroup, std::string_view> kGroups[] = {
      {EndpointGroup::kProofBased, "PROOF-BASED (ZERO-KNOWLEDGE):"},
      {EndpointGroup::kLegacy, "LEGACY (DIRECT SECRET - DEPRECATED):"},
  };
  std::string out = "\n📋 Registered API endpoints:\n";
  for (const auto& [group, title] : kGroups) {
    out += "   ";
    out += title;
    out += "\n";
    for (const Route& row : routeTable()) {
      if (row.listing.group == group) out += endpointLine("   ", row, row.listing.registered);
    }
    out += "\n";
  }
  return out;
}

std::string effectiveListenAddr(const Server& s) { return listenAddrOrDefault(s.listenAddr); }

// The returned text contains the access token inside its URLs, so it should go only where the
// token may be seen. Unlike listenURL, it passes on the local addresses in any mode.
std::string displayServerInfo(const Server& s, const std::vector<std::string>& local_ips) {
  const std::string addr = effectiveListenAddr(s);
  const bool reachable =
      addr.find("0.0.0.0") != std::string::npos || addr.find("127.0.0.1") == std::string::npos;
  const std::string port = s.listen.port == "0" ? std::to_string(kDefaultPort) : s.listen.port;
  // Points into the Server's const token, so it stays valid for the whole call.
  const char* token = s.token.c_str();

  std::string out = "\n";
  out += kCyan;
  out += "🌐 WEB GUI STARTED\n";
  out += kReset;
  out += rule() + "\n";
  out += "   📍 Listening on: " + addr + "\n";
  if (s.devMode) {
    out += kYellow;
    out += "   🛠️  DEVELOPMENT MODE - serving frontend from disk\n";
    out += kReset;
  }
  out += "   🔗 Access URLs (with token):\n";
  // Only names that reach the socket and that the service answers to.
  for (const std::string& name : reachableNames(s.listen, local_ips)) {
    out += Sprintf("      • http://%s:%s/?token=%s\n", name.c_str(), port.c_str(), token);
  }
  if (!s.externalURL.empty()) {
    out += Sprintf("      • %s/?token=%s\n", s.externalURL.c_str(), token);
  }
  out += "\n";
  out += kGreen;
  out += "   🔧 Server Management APIs:\n";
  out += kReset;
  for (const Route& row : routeTable()) {
    // Only routes with a management description belong in this list; the others are skipped.
    if (!row.listing.management.empty()) {
      out += endpointLine("      • ", row, row.listing.management);
    }
  }
  out += "\n";
  if (reachable && !s.config.TrustProxy) {
    out += "\n";
    out += kRed;
    out += "    ⚠️ SECURITY WARNING: External access enabled!\n";
    out += kReset;
    out += "      • Use firewall rules to restrict access\n";
    out += "      • Consider using HTTPS in production\n";
    out += "\n";
  }
  out += rule() + "\n";
  out += "\n";
  out += "   📋 Copy the URL above and open in your browser\n";
  out += "      Press Ctrl+C to exit the server\n";
  out += "\n";
  return out;
}

// Blocks in ListenAndServe, so everything that must happen before the first request stands above
// that call.
Status Server::Start() {
  // Written with fputs because the text holds configured values, and a % in one would be read as a
  // format by printf.
  std::fputs(startupDiagnostics(*this).c_str(), stdout);
  const std::string addr = effectiveListenAddr(*this);
  // addr already holds the default by now; this only tells the user that it was substituted.
  if (listenAddr.empty()) {
    std::printf("⚠️  WARNING: listenAddr is empty, forcing to %s\n", addr.c_str());
  }
  removeIdentityLeftovers(*this);
  registerRoutes();
  std::fputs(registeredEndpoints().c_str(), stdout);
  std::fputs(displayServerInfo(*this, getLocalIPs()).c_str(), stdout);

  HttpLimits limits;  // read 30 s, write 30 s, idle 120 s
  std::printf("🚀 Starting HTTP server on %s\n", addr.c_str());
  // Output to a pipe or file is buffered, and the call below does not return while serving, so
  // without the flush the screen could stay unseen.
  std::fflush(stdout);
  // Logged before the socket is opened, so the event is recorded even when listening then fails.
  auditLogger.LogSystemEvent("WEB_SERVER_START", "KVX-41 web server starting",
                             Sprintf("addr=%s, mode=%s, external=%s", addr.c_str(),
                                     config.Mode.c_str(), externalURL.c_str()));
  // The handler keeps a pointer to this Server, which must stay alive until the call returns.
  return ListenAndServe(
      addr, limits, [this](const Request& r) { return serveRequest(*this, r); }, answersAtOnce);
}

}  // namespace kvx::web
