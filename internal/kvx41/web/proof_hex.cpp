/*
 * Decodes a proof's text and then checks its length, returning at the first fault with bytes left
 * empty.
 */
#include "internal/kvx41/web/proof_hex.h"

#include <utility>

#include "pkg/shared/base/crypto.h"

namespace kvx::web {

ProofHex ReadProofHex(std::string_view hex) {
  ProofHex out;
  auto decoded = crypto::HexDecode(hex);
  if (!decoded) {
    out.fault = ProofFault::kNotHex;
    out.hex_error = decoded.error().message();
    return out;
  }
  SecretBytes bytes(std::move(*decoded));
  // Set before the check, so 62 digits report 31.
  out.length = bytes->size();
  if (out.length != kProofBytes) {
    out.fault = ProofFault::kWrongLength;
    return out;
  }
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace kvx::web
