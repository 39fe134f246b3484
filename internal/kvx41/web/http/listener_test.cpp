// The HTTP layer on a real loopback socket, with short time limits so the
// deadlines can be watched; concurrency is shown with handlers the test holds
// and releases.

#include "internal/kvx41/web/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvx::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class Conn {
 public:
  // Connects from the loopback address source (any other 127.x.y.z stands
  // for another client).
  explicit Conn(int port, const char* source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { close(fd_); }
  bool ok() const { return ok_; }

  void Send(const std::string& s) {
    ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }

  // Reads until the text holds want (or the peer closes, or the time is up).
  std::string ReadUntil(const std::string& want, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (got_.find(want) == std::string::npos) {
      if (!Wait(end)) break;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, size_t(n));
    }
    return got_;
  }

  // Waits for the peer to close; returns the time it took, or nothing.
  std::optional<std::chrono::milliseconds> WaitClosed(std::chrono::milliseconds limit) {
    auto start = Clock::now(), end = start + limit;
    while (!closed_ && Wait(end)) {
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        closed_ = true;
      else
        got_.append(buf, size_t(n));
    }
    if (!closed_) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  const std::string& got() const { return got_; }

 private:
  bool Wait(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, int(left)) > 0;
  }

  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
  std::string got_;
};

const std::string kGet = "GET /fast HTTP/1.1\r\nHost: t\r\n\r\n";

// Holds "/hold" handlers until the test lets them go: each handler counts
// itself in, then waits on a latch that only Release() opens. A test that
// sees n handlers inside at once knows they run side by side, and anything
// answered before Release() was answered while they were held.
class Hold {
 public:
  void Enter() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++inside_;
    }
    cv_.notify_all();
    release_.wait();
  }

  // Waits until n handlers are inside. The limit only keeps a broken server
  // from hanging the test; a working one gets there at once.
  bool WaitInside(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return inside_ >= n; });
  }

  void Release() {
    std::call_once(released_, [this] { release_.count_down(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  std::latch release_{1};
  std::once_flag released_;
};

// The Hold of the running test; a fresh one per test, released when the
// test ends, whatever its outcome.
std::mutex hold_mu;
std::shared_ptr<Hold> current_hold;

std::shared_ptr<Hold> currentHold() {
  std::lock_guard<std::mutex> lock(hold_mu);
  return current_hold;
}

class HoldScope {
 public:
  HoldScope() : hold_(std::make_shared<Hold>()) {
    std::lock_guard<std::mutex> lock(hold_mu);
    current_hold = hold_;
  }
  ~HoldScope() { hold_->Release(); }
  Hold& operator*() { return *hold_; }
  Hold* operator->() { return hold_.get(); }

 private:
  std::shared_ptr<Hold> hold_;
};

// Starts a server on a free loopback port in a background thread (it runs
// until the test program ends) and returns the port. "/slow" sleeps 1.5 s,
// "/hold" waits for the running test's Hold, everything else answers at once
// with the method, path, query value "q" and body.
int startServer(const HttpLimits& limits) {
  int port = freePort();
  std::thread([limits, port] {
    Status st = ListenAndServe("127.0.0.1:" + std::to_string(port), limits, [](const Request& r) {
      if (r.path == "/slow") std::this_thread::sleep_for(1500ms);
      if (r.path == "/hold") currentHold()->Enter();
      Response res;
      res.body = r.method + " " + r.path + " " + r.Query("q") + "|" + r.body;
      return res;
    });
    ADD_FAILURE() << "server ended: " << st.error().message();
  }).detach();
  for (int i = 0; i < 200 && !Conn(port).ok(); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // let the probe connections close
  return port;
}

// One server for the suite: read 1 s, write 1 s, idle 2 s.
class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HttpLimits limits;
    limits.read_timeout = 1s;
    limits.write_timeout = 1s;
    limits.idle_timeout = 2s;
    port_ = startServer(limits);
  }

  static int port_;
};
int HttpServerTest::port_ = 0;

TEST_F(HttpServerTest, AnswersAndKeepsAliveUntilIdleLimit) {
  Conn c(port_);
  c.Send("POST /fast?q=a+b HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nxyz");
  std::string got = c.ReadUntil("|xyz", 2s);
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("POST /fast a b|xyz"), std::string::npos) << got;
  auto closed = c.WaitClosed(5s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_GT(*closed, 1500ms);
  EXPECT_LT(*closed, 3500ms);
}

TEST_F(HttpServerTest, IncompleteRequestIsDroppedAfterReadLimit) {
  Conn c(port_);
  c.Send("GET /fast HTTP/1.1\r\nHost:");
  auto closed = c.WaitClosed(4s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_GT(*closed, 700ms);
  EXPECT_LT(*closed, 2000ms);
  EXPECT_EQ(c.got(), "");  // nothing answered
}

// The write limit runs from the moment the answer starts to be written: a
// handler slower than it (a derivation that waited for its turn) still
// delivers.
TEST_F(HttpServerTest, HandlerSlowerThanWriteLimitStillDelivers) {
  Conn c(port_);
  c.Send("GET /slow?q=late HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string got = c.ReadUntil("GET /slow late|", 4s);
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("GET /slow late|"), std::string::npos) << got;
}

TEST_F(HttpServerTest, HeldHandlersDoNotHoldUpOthers) {
  // Three requests pipelined on one connection are answered in order, the
  // held first one holding up the ones behind it; a request on a second
  // connection is answered while it is held.
  HoldScope hold;
  Conn busy(port_);
  busy.Send(
      "GET /hold?q=1 HTTP/1.1\r\nHost: t\r\n\r\nGET /fast?q=2 HTTP/1.1\r\nHost: t\r\n\r\n"
      "GET /fast?q=3 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(hold->WaitInside(1));
  Conn quick(port_);
  quick.Send(kGet);
  EXPECT_NE(quick.ReadUntil("GET /fast |", 30s).find("GET /fast |"), std::string::npos);

  hold->Release();
  std::string got = busy.ReadUntil("GET /fast 3|", 30s);
  size_t a = got.find("GET /hold 1|"), b = got.find("GET /fast 2|"), c = got.find("GET /fast 3|");
  ASSERT_NE(c, std::string::npos) << got;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_TRUE(busy.WaitClosed(30s).has_value());
}

TEST_F(HttpServerTest, TwentyHeldHandlersRunTogether) {
  HoldScope hold;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      Conn c(port_);
      c.Send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
      if (c.ReadUntil("GET /hold |", 60s).find("GET /hold |") != std::string::npos) ++answered;
    });
  }
  // All twenty are inside at once: none can leave before the release.
  EXPECT_TRUE(hold->WaitInside(20));
  Conn quick(port_);
  quick.Send(kGet);
  EXPECT_NE(quick.ReadUntil("GET /fast |", 30s).find("GET /fast |"), std::string::npos);
  EXPECT_EQ(answered.load(), 0);

  hold->Release();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 20);
}

bool served(Conn& c, const std::string& request = kGet) {
  c.Send(request);
  return c.ReadUntil("GET /fast |", 5s).find("GET /fast |") != std::string::npos;
}

TEST(HttpServerLimitTest, ConnectionsBeyondLimitWaitWhileAllAreBusy) {
  HoldScope hold;
  HttpLimits limits;
  limits.max_connections = 3;
  const int port = startServer(limits);
  Conn a(port), b(port), c(port);
  for (Conn* k : {&a, &b, &c}) k->Send("GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(hold->WaitInside(3));
  Conn waiting(port);  // connects (backlog) but is not served while all three are held
  waiting.Send(kGet);
  EXPECT_EQ(waiting.ReadUntil("GET /fast |", 300ms).find("GET /fast |"), std::string::npos);
  hold->Release();
  EXPECT_NE(waiting.ReadUntil("GET /fast |", 5s).find("GET /fast |"), std::string::npos);
}

TEST(HttpServerLimitTest, AtTheLimitTheLongestIdleConnectionMakesRoom) {
  HttpLimits limits;
  limits.max_connections = 3;
  const int port = startServer(limits);
  Conn a(port), b(port), c(port);
  for (Conn* k : {&a, &b, &c}) ASSERT_TRUE(served(*k));
  // All three wait idle for their next request; a newcomer is served at
  // once, and the connection idle longest is the one closed for it.
  Conn d(port, "127.0.0.2");
  EXPECT_TRUE(served(d));
  EXPECT_TRUE(a.WaitClosed(5s).has_value());
  EXPECT_TRUE(served(b));
}

TEST(HttpServerLimitTest, OneClientAddressHoldsAtMostItsShare) {
  HttpLimits limits;
  limits.max_per_client = 2;
  const int port = startServer(limits);
  Conn a(port), b(port);
  ASSERT_TRUE(served(a));
  ASSERT_TRUE(served(b));
  Conn third(port);  // accepted by the kernel, closed at once by the server
  third.Send(kGet);
  EXPECT_TRUE(third.WaitClosed(5s).has_value());
  EXPECT_EQ(third.got(), "");
  Conn other(port, "127.0.0.2");  // another client is not held up
  EXPECT_TRUE(served(other));
}

TEST(ListenAndServeTest, RefusesBadAddresses) {
  HttpLimits limits;
  auto handler = [](const Request&) { return Response{}; };
  struct Case {
    std::string addr;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"[::1", "listen tcp: address [::1: missing port in address"},
  };
  for (const Case& c : cases) {
    Status st = ListenAndServe(c.addr, limits, handler);
    ASSERT_FALSE(st.has_value()) << c.addr;
    EXPECT_EQ(st.error().message(), c.want);
  }
  // A port another socket holds.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  Status st = ListenAndServe(addr, limits, handler);
  close(fd);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "listen tcp " + addr + ": bind: address already in use");
}

}  // namespace
}  // namespace kvx::web
