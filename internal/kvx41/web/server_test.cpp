/*
 * Checks how the service picks its listen address and its base URL, and what the local address
 * list may contain. The two rule chains are tables of cases, where each row gives the inputs and
 * the expected text, so the order of precedence can be read from the rows. Local addresses are
 * passed in by hand where the result depends on them; the last test looks at the real interfaces
 * of the machine.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/web/handlers.h"
#include "internal/kvx41/web/server_internal.h"

namespace kvx::web {
namespace {

// Compares the returned address and the exact printed lines, so rewording a message in
// getListenAddress means changing this table too. The row with "External" pins the case-sensitive
// mode check, and the rows with a custom address show it beating both mode and port.
TEST(GetListenAddressTest, RulesInOrder) {
  struct Case {
    ServerConfig config;
    std::string want;
    std::string printed;
  };
  auto cfg = [](int64_t port, std::string mode, bool proxy, std::string custom) {
    ServerConfig c;
    c.Port = port;
    c.Mode = std::move(mode);
    c.TrustProxy = proxy;
    c.CustomAddr = std::move(custom);
    return c;
  };
  const Case cases[] = {
      {cfg(9990, "internal", false, ""), "127.0.0.1:9990",
       "🔍 Internal mode, using: 127.0.0.1:9990\n"},
      {cfg(0, "internal", false, ""), "127.0.0.1:9990",
       "⚠️  Port was 0, using default port 9990\n🔍 Internal mode, using: 127.0.0.1:9990\n"},
      {cfg(9990, "external", false, ""), "0.0.0.0:9990", "🔍 External mode, using: 0.0.0.0:9990\n"},
      {cfg(9990, "external", true, ""), "0.0.0.0:9990", "🔍 External mode, using: 0.0.0.0:9990\n"},
      {cfg(9990, "internal", true, ""), "127.0.0.1:9990",
       "🔍 Trust proxy mode, using: 127.0.0.1:9990\n"},
      {cfg(9990, "External", false, ""), "127.0.0.1:9990",
       "🔍 Internal mode, using: 127.0.0.1:9990\n"},
      {cfg(9990, "external", true, ":8080"), ":8080", "🔍 Using custom address: :8080\n"},
      {cfg(0, "internal", false, "[::1]:7000"), "[::1]:7000",
       "⚠️  Port was 0, using default port 9990\n🔍 Using custom address: [::1]:7000\n"},
  };
  for (const Case& c : cases) {
    // getListenAddress writes to its argument, so it gets a copy of the const case.
    ServerConfig config = c.config;
    // Capturing starts anew for each case, which keeps the output of one row out of the next.
    testing::internal::CaptureStdout();
    std::string got = getListenAddress(config);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.want) << c.printed;
    EXPECT_EQ(printed, c.printed);
    EXPECT_NE(config.Port, 0);  // a zero port is replaced in the configuration too
  }
}

TEST(GetBaseURLTest, FirstMatchWins) {
  const std::vector<std::string> ips = {"10.1.2.3", "192.168.0.9"};
  struct Case {
    std::string external_url, request_host, base_url, mode, listen;
    std::vector<std::string> local_ips;
    std::string want;
  };
  const Case cases[] = {
      {"https://kvx.example", "h:1", "http://b", "external", "", ips, "https://kvx.example"},
      // The remembered Host (one the service answers to) before the rest.
      {"", "h:1", "http://10.0.0.1:9990", "external", "", ips, "http://h:1"},
      {"", "192.168.1.20:9990", "", "external", "", ips, "http://192.168.1.20:9990"},
      {"", "https://proxy.example", "", "internal", "", ips, "https://proxy.example"},
      {"", "http://proxy.example", "", "internal", "", ips, "http://proxy.example"},
      {"", "", "http://10.0.0.1:9990", "external", "", ips, "http://10.0.0.1:9990"},
      // Then the listen address itself, with the port listened on.
      {"", "", "", "external", "", ips, "http://10.1.2.3:9990"},
      {"",
       "",
       "",
       "external",
       "0.0.0.0:19201",
       {"127.0.0.1", "::1", "172.16.0.4"},
       "http://172.16.0.4:19201"},
      {"", "", "", "external", ":19201", {"127.0.0.1"}, "http://127.0.0.1:19201"},
      {"", "", "", "external", "", {}, "http://127.0.0.1:9990"},
      {"", "", "", "external", "192.168.0.9:8080", ips, "http://192.168.0.9:8080"},
      {"", "", "", "internal", "", ips, "http://127.0.0.1:9990"},
      {"", "", "", "internal", "127.0.0.1:19201", ips, "http://127.0.0.1:19201"},
      {"", "", "", "internal", "[::1]:7000", ips, "http://[::1]:7000"},
  };
  for (const Case& c : cases) {
    // The configuration is fixed at construction, so every row needs its own Server. Members not
    // named keep their defaults, such as Port 9990.
    Server s({.config = {.Mode = c.mode},
              .listenAddr = c.listen,
              .baseURL = c.base_url,
              .externalURL = c.external_url});
    // An empty host has the same effect as never setting one.
    s.SetRequestHost(c.request_host);
    EXPECT_EQ(baseURLFrom(s, c.local_ips), c.want) << c.listen << " " << c.request_host;
  }
}

// The two ports differ on purpose: the URL must carry 19201 from the listen address, not 9990 from
// the configuration.
TEST(GetBaseURLTest, ListenPortNotConfigPort) {
  Server s({.config = {.Port = 9990}, .listenAddr = "127.0.0.1:19201"});
  EXPECT_EQ(getBaseURL(s), "http://127.0.0.1:19201");
}

// Runs on whatever interfaces the machine has, so it checks only the form of each address; an
// empty list passes.
TEST(GetLocalIPsTest, OnlyNonLoopbackDottedIPv4) {
  for (const std::string& ip : getLocalIPs()) {
    if (ip == "127.0.0.1") continue;  // the fallback when interfaces cannot be listed
    EXPECT_FALSE(ip.starts_with("127.")) << ip;
    // An IPv4-mapped IPv6 address must come out in plain dotted form, without colons.
    EXPECT_EQ(ip.find(':'), std::string::npos) << ip;
    EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
  }
}

}  // namespace
}  // namespace kvx::web
