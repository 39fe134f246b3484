/*
 * Encodes 32 random bytes as a 64-character hex token, then wipes the raw bytes.
 */
#include "cmd/kvx41/entry.h"
#include "pkg/shared/base/crypto.h"

namespace kvx::cmd {

Result<std::string> generateToken() {
  KVX_ASSIGN_OR_RETURN(Bytes raw, crypto::RandomBytes(32));
  std::string token = crypto::HexEncode(raw);
  Wipe(raw);
  return token;
}

}  // namespace kvx::cmd
