#pragma once
// Steps of the pepper derivation shared with its tests.

#include <string_view>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"

namespace kvx::core {

// HKDF info labels and the salt-text label of the pepper and knock words.
inline constexpr std::string_view kPepperLabel = "KVX41-PEPPER-DERIVATION-v1";
inline constexpr std::string_view kPepperSaltInfo = "KVX41-PEPPER-DERIVATION-v1-salt";
inline constexpr std::string_view kKnockInfo = "knock-derivation";
inline constexpr std::string_view kKnockSaltSuffix = "plume-cedar-v1";

// Argon2id cost of the pepper: 4 passes over 64 MiB in 4 lanes, 32 bytes.
inline constexpr crypto::Argon2Params kPepperArgon2Params{
    .passes = 4, .memory_kib = 65536, .lanes = 4, .out_len = 32};

// The 16-byte pepper salt: the first 16 bytes of HKDF-SHA-256 (no salt, info
// kPepperSaltInfo) over "KVX-41-REPRODUCIBLE-GRAIN|KVX41-PEPPER-DERIVATION-v1|
// <secret>|32". Both texts are already in NFKD; the passphrase does not enter
// the salt. Error: "hkdf salt derivation failed: %w".
Result<Bytes> derivePepperSalt(std::string_view norm_secret, std::string_view norm_passphrase);

}  // namespace kvx::core
