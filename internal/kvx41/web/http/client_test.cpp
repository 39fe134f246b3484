/*
 * Checks the URL splitter on its own and the POST against loopback sockets, so no outside network
 * is needed. The POST cases cover failures only: a connection that is refused, and requests turned
 * down before connecting. The second kind is proved from the receiving side, by a listener that
 * must end up with an empty queue.
 */
#include "internal/kvx41/web/http/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

// Runs accepted and refused URLs through one loop. The accepted rows pin that the port defaults to
// 80 and the target to "/", while the Host header keeps the form given in the URL.
TEST(ParseHttpURLTest, Table) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    const char* port;
    const char* host_header;
    const char* target;
  };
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
    if (c.host == nullptr) {
      EXPECT_FALSE(u.has_value()) << c.url;
      // A refused URL has no parts to compare, so the other columns of its row stay unused.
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
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // message is the system's error text, which may differ between machines.
  EXPECT_EQ(r.error().message().rfind("Post \"http://127.0.0.1:1/auth-callback/x\": dial tcp", 0),
            0u)
      << r.error().message();
}

// A request line or header that would carry a control character (or a space
// in the target) is refused before anything is sent: the listener sees no
// connection at all.
TEST(PostJSONTest, ControlCharactersNeverReachTheWire) {
  // Non-blocking, so that the accept at the end returns at once when no connection is waiting
  // instead of hanging the test.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here the kernel completes connections by itself and queues them, so a connection made by
  // postJSON would be found later without a thread that accepts.
  ASSERT_EQ(::listen(fd, 8), 0);
  // The bind asked for port 0, which lets the kernel pick a free port; this reads back which one
  // it was.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string authority = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  const std::string targets[] = {
      "/p HTTP/1.1\r\nX-Injected: 1\r\nX-Pad: /auth-callback/c",
      "/p\n/auth-callback/c",
      "/p /auth-callback/c",
      "/p\x1b[2J",
      "/p\x7f",
  };
  for (const std::string& target : targets) {
    auto r = postJSON("http://" + authority + target, "{}", std::chrono::seconds(10));
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_NE(r.error().message().find("control character"), std::string::npos)
        << r.error().message();
  }
  // A queued connection would give a descriptor of 0 or more. The errno check then tells an empty
  // queue from any other failure, and has to run before close can change errno.
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(fd);
}

}  // namespace
}  // namespace kvx::web
