/*
 * Checks how an outgoing URL is split into connection and request parts, and how the error reads
 * when a JSON POST finds nobody listening.
 */
#include "internal/kvx41/web/http_client.h"

#include <string>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

TEST(ParseHttpURLTest, Table) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    const char* port;
    const char* host_header;
    const char* target;
  };
  // Brackets around an IPv6 address are gone from host but stay in host_header. A missing port
  // becomes 80 without showing in host_header, and a missing path becomes a slash. Ports 0 and
  // 65536 are the nearest values outside the accepted range.
  const Case cases[] = {
      {"http://10.0.0.5:2222/auth-callback/ab", "10.0.0.5", "2222", "10.0.0.5:2222",
       "/auth-callback/ab"},
      {"http://murn.example/auth-callback/ab", "murn.example", "80", "murn.example",
       "/auth-callback/ab"},
      {"http://[::1]:8080/x", "::1", "8080", "[::1]:8080", "/x"},
      {"http://[::1]/x", "::1", "80", "[::1]", "/x"},
      {"http://host:1", "host", "1", "host:1", "/"},
      {"https://host/x", nullptr, "", "", ""},
      {"http:///x", nullptr, "", "", ""},
      {"http://:80/x", nullptr, "", "", ""},
      {"http://host:0/x", nullptr, "", "", ""},
      {"http://host:65536/x", nullptr, "", "", ""},
      {"http://host:8o/x", nullptr, "", "", ""},
      {"http://[::1/x", nullptr, "", "", ""},
  };
  for (const Case& c : cases) {
    auto u = parseHttpURL(c.url);
    // Tested first, since comparing a string with a null pointer below would be undefined.
    if (c.host == nullptr) {
      EXPECT_FALSE(u.has_value()) << c.url;
      continue;
    }
    ASSERT_TRUE(u.has_value()) << c.url << ": " << u.error().message();
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->host_header, c.host_header) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

TEST(PostJSONTest, RefusedConnectionNamesTheURL) {
  // Port 1 on loopback: nothing listens there on a test machine.
  auto r = postJSON("http://127.0.0.1:1/auth-callback/x", "{}", std::chrono::seconds(10));
  ASSERT_FALSE(r.has_value());
  // rfind from position 0 gives 0 only when the message begins with this text; the cause that
  // follows is left open.
  EXPECT_EQ(r.error().message().rfind("Post \"http://127.0.0.1:1/auth-callback/x\": dial tcp", 0),
            0u)
      << r.error().message();
}

}  // namespace
}  // namespace kvx::web
