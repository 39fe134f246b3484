/*
 * Runs three address helpers over tables of inputs: one takes the host out of a peer address, one
 * splits host from port, and one picks IPv4 addresses out of an interface list. The failing input
 * or case name is printed with a mismatch. The interface list is built in memory, which keeps the
 * results independent of the machine's own network. Add collects entries and Head links them into
 * nodes that point into the same AddrList, so that object must stay alive and unchanged while the
 * nodes are read.
 */
#include "internal/kvx41/network/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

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

TEST(SplitHostPortTest, ListenAddressesAndHostHeaders) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: fails
    const char* port;
  };
  const Case cases[] = {
      {"127.0.0.1:9990", "127.0.0.1", "9990"},
      {"localhost", "localhost", ""},
      {":8080", "", "8080"},
      {"[::1]:9990", "::1", "9990"},
      {"[::1]", "::1", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80"},
      {"", "", ""},
      {"::1:80", nullptr, ""},     // an IPv6 literal needs brackets
      {"[::1", nullptr, ""},       // bracket not closed
      {"[::1]x:80", nullptr, ""},  // text after the bracket
      {"a:b:c", nullptr, ""},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.text);
    // A null host marks text that must be refused. The continue matters: past this point got is
    // dereferenced and c.host is compared as a string.
    if (c.host == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    // ASSERT leaves the test on failure, where EXPECT would go on to dereference an empty
    // optional.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->host, c.host) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
}

// A fabricated interface address list, linked in the given order.
class AddrList {
 public:
  // family AF_INET or AF_INET6 with a textual address, or AF_UNSPEC for an
  // entry without an address.
  AddrList& Add(int family, const char* text, bool with_mask = true) {
    // sockaddr_storage has room and alignment for either family, which is why one entry type
    // serves IPv4 and IPv6.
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
    // Only the family of the mask is filled in. Its address bits stay zero, so these cases test
    // whether a mask is present, not its prefix length.
    e.mask.ss_family = static_cast<sa_family_t>(family);
    e.has_mask = with_mask;
    return *this;
  }
  const ifaddrs* Head() {
    // The nodes get their final count before any link is taken; growing the vector afterwards
    // would move them and leave ifa_next dangling.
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

TEST(LocalIPv4AddressesTest, NonLoopbackIPv4InListOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    AddrList list;
    V want;
  };
  // Not const, because Head rebuilds the nodes. Copying a list into the table breaks no links:
  // none exist until the loop below calls Head.
  Case cases[] = {
      {"loopback and IPv6 skipped",
       AddrList()
           .Add(AF_INET, "127.0.0.1")
           .Add(AF_INET6, "::1")
           .Add(AF_INET6, "fe80::1")
           .Add(AF_INET, "192.168.1.5")
           .Add(AF_INET, "10.0.0.1"),
       V{"192.168.1.5", "10.0.0.1"}},
      {"no mask or no address skipped, mapped form taken",
       AddrList()
           .Add(AF_INET, "10.0.0.1", false)
           .Add(AF_UNSPEC, "")
           .Add(AF_INET6, "::ffff:10.1.2.3"),
       V{"10.1.2.3"}},
      {"whole 127/8 is loopback, also mapped",
       AddrList()
           .Add(AF_INET, "127.1.2.3")
           .Add(AF_INET6, "::ffff:127.0.0.1")
           .Add(AF_INET6, "2001:db8::1"),
       V{}},
      {"empty list", AddrList(), V{}},
  };
  for (Case& c : cases) EXPECT_EQ(LocalIPv4Addresses(c.list.Head()), c.want) << c.name;
}

}  // namespace
}  // namespace kvx::network
