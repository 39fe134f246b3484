#pragma once
// BIP-39 wallet mnemonics (12 or 24 words with the standard checksum) drawn
// from the fingerprint list, and the checksum check of typed mnemonics.
//
// The operations keep no state and may run on any number of threads at
// once. With `debug` set (the caller's --debug) they print diagnostic lines
// on standard output; from a secret they show the first entropy byte and the
// checksum bytes, nothing more of the entropy.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"

namespace kvx::core {

// Mnemonic of word_count (12 or 24) words whose entropy is the start of the
// PBKDF2-HMAC-SHA-512 seed of the NFKD secret with the salt "mnemonic" + NFKD
// passphrase. The master-secret policy is NOT applied: callers check the
// secret first. Fails with "invalid BIP39 word count: %d (must be 12 or 24)",
// "❌ CRITICAL: Wordlist integrity check failed: <cause>",
// "❌ Periodic wordlist verification failed: <cause>", a word-conversion error, or
// "generated mnemonic failed checksum validation".
Result<std::string> DeriveBIP39Mnemonic(std::string_view secret, std::string_view passphrase,
                                        int word_count, bool debug = false);

// Mnemonic of word_count (12 or 24) words from `entropy`: its first 16 or 32
// bytes, or the first 16 or 32 bytes of SHAKE256 over it when it is shorter.
// Fails with "invalid BIP39 word count: %d (must be 12 or 24)",
// "wordlist integrity check failed: <cause>" or a word-conversion error.
Result<std::string> DeriveBIP39MnemonicFromEntropy(crypto::ByteView entropy, int64_t word_count);

// True when `words` are 12 or 24 list words (any letter case) carrying a
// valid BIP-39 checksum. Never fails: every problem answers false.
bool VerifyBIP39Checksum(std::span<const std::string> words, bool debug = false);

}  // namespace kvx::core
