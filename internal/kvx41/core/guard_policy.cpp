// Master-secret policy.

#include <algorithm>

#include "internal/kvx41/core/guard.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {

Status ValidateSecret(std::string_view secret) {
  if (secret.size() < kMinSecretBytes)
    return Fail(Sprintf("secret must be at least %zu characters", kMinSecretBytes),
                ErrorKind::kInvalidArgument);
  // A byte outside '0'..'9' means a character that is not an ASCII digit:
  // every byte of a multi-byte UTF-8 sequence (and every undecodable byte)
  // is 0x80 or above. So looking at bytes is the same as decoding.
  const bool digits_only =
      std::all_of(secret.begin(), secret.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits_only)
    return Fail("secret cannot be numbers only - please include letters or symbols",
                ErrorKind::kInvalidArgument);
  return Ok();
}

}  // namespace kvx::core
