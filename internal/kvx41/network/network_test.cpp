#include "internal/kvx41/network/network.h"

#include <gtest/gtest.h>

namespace kvx::network {
namespace {

TEST(ExtractClientIPTest, HostPartOfPeerAddress) {
  struct Case {
    const char* peer;
    const char* want;
  };
  const Case cases[] = {
      {"[::1]:5555", "::1"},
      {"[fe80::1%eth0]:80", "fe80::1%eth0"},
      {"10.0.0.7:80", "10.0.0.7"},
      {"127.0.0.1", "127.0.0.1"},  // no colon: unchanged
      {"::1:9990", "::1"},         // bare IPv6: everything before the last colon
      {"[::1", "[:"},              // no closing bracket: last-colon rule
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractClientIP(c.peer), c.want) << c.peer;
  }
}

}  // namespace
}  // namespace kvx::network
