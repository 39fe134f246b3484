/*
 * Runs the program as a web server. It starts the periodic wordlist check, builds the server setup
 * from the options, adds a new random token and the base URL to advertise, then hands everything
 * to the server and blocks in Start. Both ways out end the process through ExitNow.
 */
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "cmd/kvx41/entry.h"
#include "cmd/kvx41/entry_internal.h"
#include "cmd/kvx41/flags_internal.h"
#include "cmd/kvx41/options.h"
#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/web/server.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/random_hex.h"

namespace kvx::cmd {

void runWebMode(const Options& opts, audit::Logger& logger,
                std::shared_ptr<web::RegistrationState> registrations) {
  // Any word other than "external" falls back to internal, so a mistyped mode does not open the
  // server to all interfaces by this setting.
  const std::string mode_word = opts.web == "external" ? "external" : "internal";

  if (opts.verify_interval > std::chrono::nanoseconds::zero()) {
    // A default-made stop_token can never report a stop, so the detached thread loops until the
    // process ends.
    std::thread(startPeriodicIntegrityCheck, opts.verify_interval, std::stop_token{}).detach();
  } else {
    Logf("⚠️  Periodic wordlist verification disabled: interval %s is not positive",
         FormatDuration(opts.verify_interval).c_str());
  }

  web::ServerSetup setup;
  setup.registrations = std::move(registrations);
  setup.config.Mode = mode_word;
  setup.config.TrustProxy = opts.trust_proxy;
  // Set only when given, so that otherwise the config keeps its own initial value.
  if (!opts.listen.empty()) setup.config.CustomAddr = opts.listen;
  setup.config.ExternalURL = opts.external_url;
  setup.devMode = opts.dev;
  setup.generationMode = opts.mode;
  setup.debug = opts.debug;
  setup.externalURL = setup.config.ExternalURL;
  // Worked out last, from the config filled in above.
  setup.listenAddr = web::getListenAddress(setup.config);

  Result<std::string> token = RandomHex32();
  if (!token.has_value()) Fatalf("❌ Failed to generate token: %s", token.error().message().c_str());
  setup.token = std::move(*token);

  if (!setup.externalURL.empty()) {
    // A given external URL wins; no address detection is tried.
    setup.baseURL = setup.externalURL;
    Logf("🌐 Using external URL: %s", setup.externalURL.c_str());
  } else if (const auto listen = web::ListenAddress::Parse(setup.listenAddr, setup.config.Port);
             mode_word == "external" && listen.wildcard) {
    // Listening on every interface: advertise this host's address, with the
    // port actually listened on.
    if (Result<std::string> ip = getLocalIP(); ip.has_value() && *ip != "127.0.0.1") {
      // Loopback is what getLocalIP falls back to and is useless to other hosts, so baseURL is
      // then left as it was, as it is on an error.
      setup.baseURL = Sprintf("http://%s:%s", ip->c_str(), listen.port.c_str());
      Logf("🌐 Auto-detected external URL: %s", setup.baseURL.c_str());
    }
  }

  web::Server server(std::move(setup), logger);
  // Read from the server because setup has been moved from.
  Logf("🔐 Access token: %s", server.token.c_str());
  Logf("📋 Save this token - you'll need it for API access");

  // Start serves until the process is interrupted; it comes back only when
  // listening or serving failed.
  if (Status st = server.Start(); !st.has_value()) {
    std::fprintf(stderr, "❌ Server error: %s\n", st.error().message().c_str());
    ExitNow(1);
  }
  terminal::Reset();
  (void)logger.Close();
  ExitNow(0);
}

}  // namespace kvx::cmd
