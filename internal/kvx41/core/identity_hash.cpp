// Short registry key of a fingerprint text.
#include "internal/kvx41/core/identity.h"
#include "pkg/shared/base/crypto.h"

namespace kvx::core {

std::string GetIdentityFingerprintHash(std::string_view text) {
  const Bytes digest = crypto::Sha3_256(crypto::AsBytes(text));
  return crypto::HexEncode(crypto::ByteView(digest).first(16));
}

}  // namespace kvx::core
