/*
 * Checks the start-up texts by comparing the built strings with expected ones, in full where a
 * test spells out the whole output and by substring where only one part matters. Tests that need a
 * Server take a ServerSetup from setUp, change fields if the case calls for it, and move it into
 * the Server before asking for the text. The expected screens are put together from the shared
 * pieces below, so a change of wording or spacing in the real output must be repeated here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/web/startup_internal.h"

namespace kvx::web {
namespace {

const char kToken[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The separator line: 60 box-drawing characters and a newline. The character takes three bytes in
// UTF-8, so it is appended as a string; the std::string(count, char) constructor could not build
// it.
std::string rule() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "─";
  return r + "\n";
}

// Expected word for word, including the column padding. The block ends with an empty line, and in
// the loopback screen rule() follows it directly.
const char kApis[] =
    "\x1b[38;5;46m   🔧 Server Management APIs:\n\x1b[0m"
    "      • POST /api/generate-with-proof              - Generate wallet mnemonic "
    "(ZERO-KNOWLEDGE)\n"
    "      • POST /api/get-base-mnemonic-with-proof     - Get base identity mnemonic (stored in "
    "session)\n"
    "      • POST /api/identity/from-mnemonic           - Get identity from session + index\n"
    "      • POST /api/auth/init                        - Initiate browser auth\n"
    "      • GET  /api/auth/status                      - Check auth status\n"
    "      • GET  /api/auth/result                      - Get auth result\n"
    "      • POST /api/auth/approve                     - Approve auth (browser)\n"
    "      • POST /api/server/setup                     - Server setup\n"
    "      • GET  /api/server/token                     - Get bootstrap token\n"
    "      • POST /api/server/bootstrap                 - Bootstrap server\n"
    "      • POST /api/server/heartbeat                 - Server heartbeat\n"
    "      • GET  /register-server                      - Server registration page\n"
    "\n";

// Begins with its own newline, so after kApis, which already ends with an empty line, two empty
// lines stand before the warning.
const char kWarning[] =
    "\n\x1b[38;5;196m    ⚠️ SECURITY WARNING: External access enabled!\n\x1b[0m"
    "      • Use firewall rules to restrict access\n"
    "      • Consider using HTTPS in production\n"
    "\n";

// The setup of the screens below: a token, port 9990 and the listen address.
ServerSetup setUp(std::string listen) {
  // The listen address is given apart from config.Port, so a case can make the two differ, as with
  // ":8080" beside 9990. Fields not named here keep their defaults.
  return {.config = {.Port = 9990}, .listenAddr = std::move(listen), .token = kToken};
}

TEST(DisplayServerInfoTest, LoopbackScreenExactly) {
  Server s(setUp("127.0.0.1:9990"));
  std::string want = "\n\x1b[38;5;51m🌐 WEB GUI STARTED\n\x1b[0m" + rule() +
                     "   📍 Listening on: 127.0.0.1:9990\n"
                     "   🔗 Access URLs (with token):\n"
                     "      • http://127.0.0.1:9990/?token=" +
                     std::string(kToken) + "\n" + "      • http://localhost:9990/?token=" + kToken +
                     "\n" + "\n" + kApis + rule() +
                     "\n"
                     "   📋 Copy the URL above and open in your browser\n"
                     "      Press Ctrl+C to exit the server\n"
                     "\n";
  // Local addresses are listed only when other machines can connect.
  EXPECT_EQ(displayServerInfo(s, {"10.0.0.5"}), want);
}

TEST(DisplayServerInfoTest, ReachableAddressesListIPsAndWarn) {
  const std::vector<std::string> ips = {"10.0.0.5", "127.0.0.1", "192.168.1.2"};
  struct Case {
    std::string listen;
    // A trusted proxy removes the warning but leaves the URLs as they are.
    bool trust_proxy;
    int64_t config_port;
    std::string port;  // printed port
    bool warning;
  };
  // A numeric port in the listen address wins over the configured one: ":8080" with 9990
  // configured prints 8080. "[::]:7001" checks that the colons inside the brackets are not taken
  // for the start of the port.
  const Case cases[] = {
      {"0.0.0.0:9990", false, 9990, "9990", true}, {"0.0.0.0:9990", true, 9990, "9990", false},
      {":8080", false, 9990, "8080", true},        {"[::]:7001", false, 9990, "7001", true},
      {"0.0.0.0", false, 9444, "9444", true},       // no port part: the configured port
      {"0.0.0.0", false, 0, "9990", true},          // ... and 0 becomes 9990
      {"0.0.0.0:http", false, 9990, "9990", true},  // not a number: the configured port
  };
  for (const Case& c : cases) {
    ServerSetup setup = setUp(c.listen);
    setup.config.TrustProxy = c.trust_proxy;
    setup.config.Port = c.config_port;
    Server s(std::move(setup));
    std::string out = displayServerInfo(s, ips);
    const std::string t = std::string("/?token=") + kToken + "\n";
    // The heading before and the empty line after the four URLs make the match fail if one is
    // added, dropped or moved.
    std::string urls =
        "   🔗 Access URLs (with token):\n"
        "      • http://10.0.0.5:" +
        c.port + t + "      • http://192.168.1.2:" + c.port + t +
        "      • http://127.0.0.1:" + c.port + t + "      • http://localhost:" + c.port + t + "\n";
    EXPECT_NE(out.find(urls), std::string::npos) << c.listen << "\n" << out;
    // Compares presence with the expected flag, so a warning that shows up uninvited fails as
    // well.
    EXPECT_EQ(out.find(kWarning) != std::string::npos, c.warning) << c.listen;
    if (c.warning) {
      EXPECT_NE(out.find(std::string(kApis) + kWarning + rule()), std::string::npos);
    }
  }
}

TEST(DisplayServerInfoTest, OneAddressListsOnlyTheNamesThatReachIt) {
  const std::vector<std::string> ips = {"10.0.0.5", "192.168.1.2"};
  const std::string t = std::string("/?token=") + kToken + "\n";
  struct Case {
    std::string listen;
    std::string urls;
  };
  const Case cases[] = {
      {"10.0.0.5:8080", "      • http://10.0.0.5:8080" + t + "\n"},
      {"[::1]:7000", "      • http://[::1]:7000" + t + "      • http://localhost:7000" + t + "\n"},
      {"127.0.0.1:19201",
       "      • http://127.0.0.1:19201" + t + "      • http://localhost:19201" + t + "\n"},
  };
  for (const Case& c : cases) {
    Server s(setUp(c.listen));
    EXPECT_NE(displayServerInfo(s, ips).find("   🔗 Access URLs (with token):\n" + c.urls),
              std::string::npos)
        << c.listen << "\n"
        << displayServerInfo(s, ips);
  }
}

// The development line belongs between the listen address and the URLs. The external URL comes
// last, with the token but without port 9990.
TEST(DisplayServerInfoTest, DevModeAndExternalURLLines) {
  ServerSetup setup = setUp("127.0.0.1:9990");
  setup.devMode = true;
  setup.externalURL = "https://kvx.example";
  Server s(std::move(setup));
  std::string out = displayServerInfo(s, {});
  EXPECT_NE(
      out.find("   📍 Listening on: 127.0.0.1:9990\n"
               "\x1b[38;5;226m   🛠️  DEVELOPMENT MODE - serving frontend from disk\n\x1b[0m"
               "   🔗 Access URLs (with token):\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("      • http://localhost:9990/?token=" + std::string(kToken) +
                     "\n      • https://kvx.example/?token=" + kToken + "\n\n"),
            std::string::npos)
      << out;
}

TEST(RegisteredEndpointsTest, ProofBasedThenLegacyExactly) {
  EXPECT_EQ(registeredEndpoints(),
            "\n📋 Registered API endpoints:\n"
            "   PROOF-BASED (ZERO-KNOWLEDGE):\n"
            "   POST /api/generate-with-proof              - Generate wallet mnemonic from proof\n"
            "   POST /api/get-base-mnemonic-with-proof     - Get base identity mnemonic from proof "
            "(stores in session)\n"
            "   POST /api/identity/from-mnemonic           - Get identity from session + index\n"
            "\n"
            "   LEGACY (DIRECT SECRET - DEPRECATED):\n"
            "   POST /api/get-base-mnemonic                - Get base identity mnemonic (direct)\n"
            "   POST /api/server/generate                  - Generate wallet mnemonic (direct)\n"
            "\n");
}

// The diagnostics show the raw settings: config.Port stays 9990 although the listen address says
// 8080, and an unset external URL prints as empty quotes.
TEST(StartupDiagnosticsTest, FiveLines) {
  ServerSetup setup = setUp(":8080");
  setup.config.Mode = "external";
  setup.config.CustomAddr = ":8080";
  Server s(std::move(setup));
  EXPECT_EQ(startupDiagnostics(s),
            "🔍 DEBUG - listenAddr before server start: \":8080\"\n"
            "🔍 DEBUG - config.Port: 9990\n"
            "🔍 DEBUG - config.Mode: external\n"
            "🔍 DEBUG - config.CustomAddr: \":8080\"\n"
            "🔍 DEBUG - externalURL: \"\"\n");
}

}  // namespace
}  // namespace kvx::web
