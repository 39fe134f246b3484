#pragma once
// A user's pepper and knock words, derived from the master secret for relying
// servers: the pepper (32 bytes) is the same for every relying server, the
// knock words differ from account to account. Both are deterministic and
// thread-safe; every buffer that held the secret, the passphrase or the
// pepper is wiped on every way out.

#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// Length of a pepper in bytes.
inline constexpr size_t kPepperLength = 32;

// The 32-byte pepper: Argon2id (4 passes, 64 MiB, 4 lanes) over the NFKD
// secret followed by the NFKD passphrase, salted from the secret alone.
// Errors: "invalid master secret: %w" (master-secret policy),
// "salt derivation failed: hkdf salt derivation failed: %w", or the
// Argon2id failure unchanged.
Result<SecretBytes> DerivePepper(std::string_view secret, std::string_view passphrase);

// word_count knock words of the fingerprint list for one account name, from
// the pepper of secret and passphrase. Errors: "failed to derive pepper: %w"
// around DerivePepper's error, else those of DeriveKnockWordsFromPepper.
Result<std::vector<std::string>> DeriveKnockWords(std::string_view secret,
                                                  std::string_view passphrase,
                                                  std::string_view account, int word_count);

// word_count knock words from a pepper and an account name: HKDF-SHA-256 with
// the account name followed by "plume-cedar-v1" as salt, 4 big-endian bytes
// per word taken modulo the list length. Words may repeat; a shorter request
// gives a prefix of a longer one. Errors, checked in this order:
// "pepper is empty", "pepper must be 32 bytes for HMAC-SHA256, got %d",
// "word count must be even between 6 and 24", "failed to generate entropy: %w",
// "failed to load wordlist: %w", "wordlist is empty".
Result<std::vector<std::string>> DeriveKnockWordsFromPepper(crypto::ByteView pepper,
                                                            std::string_view account,
                                                            int word_count);

}  // namespace kvx::core
