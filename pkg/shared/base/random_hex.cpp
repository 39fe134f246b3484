/*
 * Encodes 32 random bytes at two digits each and wipes the raw bytes before returning.
 */
#include "pkg/shared/base/random_hex.h"

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/secret.h"

namespace kvx {

Result<std::string> RandomHex32() {
  KVX_ASSIGN_OR_RETURN(Bytes raw, crypto::RandomBytes(32));
  std::string hex = crypto::HexEncode(raw);
  Wipe(raw);
  return hex;
}

}  // namespace kvx
