/*
 * Checks which Host values and origins are accepted for a range of listen addresses, modes and
 * external URLs, and which names are listed as reachable. Every list is built from text settings
 * and a fixed set of local addresses, so the results do not depend on the interfaces of the test
 * machine and no socket is opened. The tables pair accepted names with near misses, such as the
 * right name with a wrong port.
 */
#include "internal/kvx41/web/http/host_allowlist.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

// Stands for the machine's interfaces. Both addresses are outside loopback, so a row that accepts
// one shows that interface addresses were added.
const std::vector<std::string> kIPs = {"192.168.1.20", "10.0.0.7"};

struct Config {
  const char* listen;
  bool external;
  const char* external_url;
};

HostAllowlist allowlist(const Config& c) {
  // The fallback port matters only for a listen text without a port; the configurations in these
  // tests all give one.
  return HostAllowlist(ListenAddress::Parse(c.listen, 9990), c.external, c.external_url, kIPs);
}

// Each row asks one configuration about one Host value. The refused rows matter as much as the
// accepted ones, since they show that name and port must both match.
TEST(HostAllowlistTest, NamesPerConfiguration) {
  const Config internal{"127.0.0.1:9990", false, ""};
  const Config external{"0.0.0.0:9990", true, ""};
  const Config custom{"127.0.0.1:19201", false, ""};
  const Config lan{"10.0.0.7:8080", false, ""};
  // The https scheme makes 443 the default port, so the name is accepted bare and with ":443", but
  // not with the listen port 9990. The path "/base" must not end up in the name.
  const Config proxied{"127.0.0.1:9990", false, "https://kvx.example.com/base"};
  // Mixed case in the configured URL checks that names are lower-cased when stored. As 8443 is not
  // the default port of http, the bare name stays refused.
  const Config proxied_port{"127.0.0.1:9990", false, "http://Kvx.Example.com:8443"};
  // Port 80 is the default of http, so loopback names are accepted with and without it.
  const Config on_80{"127.0.0.1:80", false, ""};
  struct Case {
    // A reference, so the configurations above must outlive the table.
    const Config& config;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {internal, "127.0.0.1:9990", true},
      {internal, "localhost:9990", true},
      {internal, "LOCALHOST:9990", true},
      {internal, "[::1]:9990", true},
      {internal, "127.0.0.1", false},  // port 80 is not the listen port
      {internal, "attacker.example", false},
      {internal, "attacker.example:9990", false},  // a rebound name with the right port
      {internal, "192.168.1.20:9990", false},      // interfaces only in external mode
      {internal, "127.0.0.1:9991", false},
      {internal, "localhost.:9990", false},
      {external, "192.168.1.20:9990", true},
      {external, "10.0.0.7:9990", true},
      {external, "localhost:9990", true},
      {external, "192.168.1.20:80", false},
      {external, "attacker.example:9990", false},
      {custom, "127.0.0.1:19201", true},
      {custom, "localhost:19201", true},
      {custom, "127.0.0.1:9990", false},  // the configured port, not the one listened on
      {lan, "10.0.0.7:8080", true},
      {lan, "localhost:8080", true},
      {lan, "192.168.1.20:8080", false},
      {proxied, "kvx.example.com", true},
      {proxied, "kvx.example.com:443", true},
      {proxied, "kvx.example.com:9990", false},
      {proxied, "127.0.0.1:9990", true},
      {proxied_port, "kvx.example.com:8443", true},
      {proxied_port, "kvx.example.com", false},
      {on_80, "localhost", true},
      {on_80, "localhost:80", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowlist(c.config).Allows(c.host), c.allowed)
        << c.config.listen << " " << c.config.external_url << " Host: " << c.host;
  }
}

TEST(HostAllowlistTest, OwnOrigins) {
  // Built once here because the rows below only refer to them.
  const HostAllowlist internal = allowlist({"127.0.0.1:9990", false, ""});
  const HostAllowlist proxied = allowlist({"127.0.0.1:9990", false, "https://kvx.example.com"});
  struct Case {
    const HostAllowlist& list;
    const char* origin;
    bool own;
  };
  // Scheme, host and port must all match: https on the listen port is refused, and so is http for
  // a name configured with https. The text "null" equals no stored origin.
  const Case cases[] = {
      {internal, "http://127.0.0.1:9990", true},    {internal, "http://localhost:9990", true},
      {internal, "http://[::1]:9990", true},        {internal, "https://127.0.0.1:9990", false},
      {internal, "http://127.0.0.1:8000", false},  // same site, another origin
      {internal, "http://attacker.example", false}, {internal, "null", false},
      {proxied, "https://kvx.example.com", true},   {proxied, "http://kvx.example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.list.IsOwnOrigin(c.origin), c.own) << c.origin;
}

// Compares whole vectors, so the order of the names is checked as well as their presence.
TEST(ReachableNamesTest, WhatTheSocketCanBeReachedBy) {
  struct Case {
    const char* listen;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"0.0.0.0:9990", {"192.168.1.20", "10.0.0.7", "127.0.0.1", "localhost"}},
      {":8080", {"192.168.1.20", "10.0.0.7", "127.0.0.1", "localhost"}},
      {"127.0.0.1:9990", {"127.0.0.1", "localhost"}},
      {"[::1]:9990", {"[::1]", "localhost"}},
      {"10.0.0.7:8080", {"10.0.0.7"}},
      {"[fe80::1]:8080", {"[fe80::1]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reachableNames(ListenAddress::Parse(c.listen, 9990), kIPs), c.want) << c.listen;
  }
  // Covers both sources of the port: the one in the text wins, and "localhost" alone takes the
  // fallback 9990.
  EXPECT_EQ(ListenAddress::Parse(":8080", 9990).port, "8080");
  EXPECT_EQ(ListenAddress::Parse("localhost", 9990).port, "9990");
}

}  // namespace
}  // namespace kvx::web
