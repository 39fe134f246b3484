// What the service accepts from a relying server before it keeps anything:
// the server address that the callback URL is built from, and the sizes of
// the texts a pending authentication holds.

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "internal/kvx41/web/auth/auth_flow.h"
#include "pkg/shared/base/text.h"

namespace kvx::web {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A DNS name: dot-separated labels of 1 to 63 letters, digits and hyphens,
// no label beginning or ending with a hyphen. A name of digits and dots only
// must be a dotted IPv4 address.
bool validHostName(std::string_view host) {
  if (host.empty()) return false;
  if (std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; })) {
    in_addr a{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &a) == 1;
  }
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    if (!std::all_of(label.begin(), label.end(), [](char c) { return isAlnum(c) || c == '-'; })) {
      return false;
    }
    start = dot + 1;
  }
  return true;
}

bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) {
    return false;
  }
  unsigned value = 0;
  (void)std::from_chars(port.data(), port.data() + port.size(), value);
  return value >= 1 && value <= 65535;
}

}  // namespace

bool validServerAddress(std::string_view addr) {
  if (addr.empty() || addr.size() > kMaxServerAddrBytes) return false;
  std::string_view host = addr;
  std::string_view port;
  bool has_port = false;
  if (addr.front() == '[') {
    const size_t close = addr.find(']');
    if (close == std::string_view::npos) return false;
    const std::string literal(addr.substr(1, close - 1));
    in6_addr a{};
    if (::inet_pton(AF_INET6, literal.c_str(), &a) != 1) return false;
    const std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    if (const size_t colon = addr.find(':'); colon != std::string_view::npos) {
      host = addr.substr(0, colon);
      port = addr.substr(colon + 1);
      has_port = true;
    }
    if (!validHostName(host)) return false;
  }
  return !has_port || validPort(port);
}

bool validUsernameBounds(std::string_view username) {
  return username.size() <= kMaxUsernameBytes && EscapeControls(username) == username;
}

bool validServerID(std::string_view server_id) {
  return server_id.size() <= kMaxServerIDBytes && EscapeControls(server_id) == server_id;
}

}  // namespace kvx::web
