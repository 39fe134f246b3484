#include "cmd/kvx41/entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/kvx41/entry_internal.h"
#include "internal/kvx41/core/guard.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::cmd {
namespace {

TEST(LocalIPTest, OnThisHostFallbackOrNonLoopback) {
  const Result<std::string> ip = getLocalIP();
  ASSERT_TRUE(ip.has_value()) << ip.error().message();
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, ip->c_str(), &parsed), 1) << *ip;
  EXPECT_TRUE(*ip == "127.0.0.1" || !ip->starts_with("127.")) << *ip;
}

// Runs fn and returns what it wrote to standard error (the descriptor).
template <typename Fn>
std::string captureStderr(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PeriodicIntegrityTest, ChecksOnEveryTickUntilStopped) {
  ASSERT_TRUE(wordlists::InitWordlists().has_value());
  ASSERT_TRUE(core::EnsureWordlistLoaded().has_value());
  using namespace std::chrono_literals;

  const std::string ticking = captureStderr([] {
    std::jthread task([](std::stop_token stop) { startPeriodicIntegrityCheck(40ms, stop); });
    std::this_thread::sleep_for(400ms);
  });
  EXPECT_GE(countOf(ticking, "🔐 Performing periodic wordlist integrity check...\n"), 2u) << ticking;
  EXPECT_GE(countOf(ticking, "✅ Periodic wordlist verification passed\n"), 2u) << ticking;
  EXPECT_EQ(ticking.find("Core wordlist integrity check"), std::string::npos) << ticking;

  // The first check is one period after start; a stop before then ends the
  // task without any check, and a period that is not positive never runs.
  const std::string quiet = captureStderr([] {
    std::jthread task([](std::stop_token stop) { startPeriodicIntegrityCheck(1h, stop); });
    std::this_thread::sleep_for(30ms);
    startPeriodicIntegrityCheck(0s);
    startPeriodicIntegrityCheck(-1s);
  });
  EXPECT_EQ(quiet, "");
}

}  // namespace
}  // namespace kvx::cmd
