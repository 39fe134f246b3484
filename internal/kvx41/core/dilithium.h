#pragma once
// CRYSTALS-Dilithium at security level 5 (round-3 parameter set): the packed
// public key of a packed private key. Only this one computation is offered;
// keys are never generated, and nothing is signed or verified here.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// Sizes of the packed keys.
inline constexpr size_t kDilithiumPrivateKeySize = 4864;
inline constexpr size_t kDilithiumPublicKeySize = 2592;

// The 2592-byte public key (rho followed by t1 at 10 bits per coefficient)
// of a 4864-byte private key (rho, K, tr, s1, s2, t0). Any bytes are taken as
// they are, without range checks: each 3-bit field of s1 and s2 gives the
// coefficient 2 minus its value, so in [-5, 2]. K, tr and t0 are not read.
// Fails only with "dilithium private key must be 4864 bytes, got %d".
// Pure and thread-safe.
Result<Bytes> DilithiumPublicKeyFromPrivate(std::span<const uint8_t> private_key);

}  // namespace kvx::core
