// Master-secret policy.

#include <algorithm>

#include "internal/kvx41/core/guard.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {
namespace {

constexpr int kMinSecretBytes = 8;

}  // namespace

Status ValidateSecret(std::string_view secret) {
  if (secret.size() < static_cast<size_t>(kMinSecretBytes))
    return Fail(Sprintf("secret must be at least %d characters", kMinSecretBytes),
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
