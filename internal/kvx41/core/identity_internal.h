#pragma once
// Steps shared by the identity derivations of this directory.

#include <cstdint>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// SHA3-512 over K || passphrase || suffix, where K is Argon2id (1 pass,
// 64 MiB, 4 lanes, 64 bytes) of secret || passphrase with `salt`. The
// password buffer, K and the hash input are wiped before returning. An
// Argon2id failure is returned unchanged.
Result<SecretBytes> stretchAndHash(std::string_view secret, std::string_view passphrase,
                                   std::string_view salt, std::string_view suffix);

// Fails with "wordlist not loaded - integrity check required" when any of
// the three word lists is empty (positions are taken modulo their lengths).
Status checkIdentityWordlists();

// Current time in whole seconds since the Unix epoch.
int64_t nowUnixSeconds();

}  // namespace kvx::core
