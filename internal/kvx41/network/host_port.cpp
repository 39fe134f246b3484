/*
 * Splits an address into host and port. A leading bracket selects the IPv6 path, where colons
 * inside the brackets belong to the host; otherwise a single colon divides the two.
 */
#include "internal/kvx41/network/network.h"

namespace kvx::network {

Result<HostPort> SplitHostPort(std::string_view text) {
  HostPort out;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return Fail("missing ']' in address", ErrorKind::kInvalidArgument);
    }
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1".
    out.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return Fail("unexpected text after ']'", ErrorKind::kInvalidArgument);
      out.port = std::string(rest.substr(1));
    }
    return out;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(text);
    return out;
  }
  // An IPv6 literal without brackets, such as "::1", is refused here.
  if (text.find(':', colon + 1) != std::string_view::npos) {
    return Fail("too many colons in address", ErrorKind::kInvalidArgument);
  }
  out.host = std::string(text.substr(0, colon));
  out.port = std::string(text.substr(colon + 1));
  return out;
}

}  // namespace kvx::network
