/*
 * Reduces a peer address to its host, taking the text inside brackets or else everything before
 * the last colon.
 */
#include "internal/kvx41/network/network.h"

namespace kvx::network {

std::string ExtractClientIP(std::string_view peer) {
  if (peer.starts_with('[')) {
    if (size_t close = peer.find(']'); close != std::string_view::npos) {
      return std::string(peer.substr(1, close - 1));
    }
  }
  if (size_t colon = peer.rfind(':'); colon != std::string_view::npos) {
    return std::string(peer.substr(0, colon));
  }
  return std::string(peer);
}

}  // namespace kvx::network
