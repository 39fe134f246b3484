#include "cmd/kvx41/entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/kvx41/entry_internal.h"
#include "internal/kvx41/core/guard.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::cmd {
namespace {

// A fabricated interface address list, linked in the given order.
class AddrList {
 public:
  // family AF_INET or AF_INET6 with a textual address, or AF_UNSPEC for an
  // entry without an address.
  AddrList& Add(int family, const char* text, bool with_mask = true) {
    auto& e = entries_.emplace_back();
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&e.addr);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, text, &a->sin_addr);
    } else if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&e.addr);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, text, &a->sin6_addr);
    }
    e.has_addr = family != AF_UNSPEC;
    e.mask.ss_family = static_cast<sa_family_t>(family);
    e.has_mask = with_mask;
    return *this;
  }
  const ifaddrs* Head() {
    nodes_.assign(entries_.size(), ifaddrs{});
    for (size_t i = 0; i < entries_.size(); ++i) {
      nodes_[i].ifa_addr =
          entries_[i].has_addr ? reinterpret_cast<sockaddr*>(&entries_[i].addr) : nullptr;
      nodes_[i].ifa_netmask =
          entries_[i].has_mask ? reinterpret_cast<sockaddr*>(&entries_[i].mask) : nullptr;
      nodes_[i].ifa_next = i + 1 < entries_.size() ? &nodes_[i + 1] : nullptr;
    }
    return nodes_.empty() ? nullptr : nodes_.data();
  }

 private:
  struct Entry {
    sockaddr_storage addr{};
    sockaddr_storage mask{};
    bool has_addr = false;
    bool has_mask = false;
  };
  std::vector<Entry> entries_;
  std::vector<ifaddrs> nodes_;
};

TEST(LocalIPTest, PicksFirstNonLoopbackIPv4) {
  struct Case {
    const char* name;
    AddrList list;
    std::optional<std::string> want;
  };
  Case cases[] = {
      {"loopback and IPv6 skipped",
       AddrList()
           .Add(AF_INET, "127.0.0.1")
           .Add(AF_INET6, "::1")
           .Add(AF_INET6, "fe80::1")
           .Add(AF_INET, "192.168.1.5")
           .Add(AF_INET, "10.0.0.1"),
       "192.168.1.5"},
      {"no mask or no address skipped, mapped form taken",
       AddrList()
           .Add(AF_INET, "10.0.0.1", false)
           .Add(AF_UNSPEC, "")
           .Add(AF_INET6, "::ffff:10.1.2.3"),
       "10.1.2.3"},
      {"whole 127/8 is loopback, also mapped",
       AddrList()
           .Add(AF_INET, "127.1.2.3")
           .Add(AF_INET6, "::ffff:127.0.0.1")
           .Add(AF_INET6, "2001:db8::1"),
       std::nullopt},
      {"empty list", AddrList(), std::nullopt},
  };
  for (Case& c : cases) EXPECT_EQ(pickLocalIPv4(c.list.Head()), c.want) << c.name;

  // On this host: either the fallback or a non-loopback dotted address.
  const Result<std::string> ip = getLocalIP();
  ASSERT_TRUE(ip.has_value()) << ip.error().message();
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, ip->c_str(), &parsed), 1) << *ip;
  EXPECT_TRUE(*ip == "127.0.0.1" || !ip->starts_with("127.")) << *ip;
}

TEST(TokenTest, FreshLowerCaseHex) {
  const Result<std::string> a = generateToken();
  const Result<std::string> b = generateToken();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
}

// Runs fn and returns what it wrote to standard error (the descriptor).
template <typename Fn>
std::string CaptureStderr(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PeriodicIntegrityTest, ChecksOnEveryTickUntilStopped) {
  ASSERT_TRUE(wordlists::InitWordlists().has_value());
  ASSERT_TRUE(core::EnsureWordlistLoaded().has_value());
  using namespace std::chrono_literals;

  const std::string ticking = CaptureStderr([] {
    std::jthread task([](std::stop_token stop) { startPeriodicIntegrityCheck(40ms, stop); });
    std::this_thread::sleep_for(400ms);
  });
  EXPECT_GE(CountOf(ticking, "🔐 Performing periodic wordlist integrity check...\n"), 2u) << ticking;
  EXPECT_GE(CountOf(ticking, "✅ Periodic wordlist verification passed\n"), 2u) << ticking;
  EXPECT_EQ(ticking.find("Core wordlist integrity check"), std::string::npos) << ticking;

  // The first check is one period after start; a stop before then ends the
  // task without any check, and a period that is not positive never runs.
  const std::string quiet = CaptureStderr([] {
    std::jthread task([](std::stop_token stop) { startPeriodicIntegrityCheck(1h, stop); });
    std::this_thread::sleep_for(30ms);
    startPeriodicIntegrityCheck(0s);
    startPeriodicIntegrityCheck(-1s);
  });
  EXPECT_EQ(quiet, "");
}

}  // namespace
}  // namespace kvx::cmd
