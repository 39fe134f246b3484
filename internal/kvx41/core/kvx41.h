#pragma once
// KVX-41 mnemonic derivation: deterministic mnemonics drawn from the 2048-word
// fingerprint list, from a master secret (stretched with Argon2id over
// 256 MiB) or from an already computed entropy value such as a proof.
//
// Every operation is a pure function of its arguments and the built-in word
// lists: it keeps no state, may run on any number of threads at once and
// returns the mnemonic as words separated by single spaces. Intermediate
// buffers that held the secret, the passphrase or derived key material are
// wiped before returning, on success and on failure.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"

namespace kvx::core {

// Wallet mnemonic of word_count words (0 gives "" without error). Fails with
// "wordlist integrity check failed: <cause>" when the word-list guard fails, with
// the master-secret policy's own message when the secret is refused, with
// "invalid word count: %d (must be 0 or more)" for a negative count, and with
// "entropy expansion failed: hkdf expansion failed: ..." above 2040 words.
// stretch adds that many SHA-256 iterations after Argon2id (0 for none).
Result<std::string> DeriveWalletMnemonic(std::string_view secret, std::string_view passphrase,
                                         int word_count, int stretch);

// The 9-word base identity mnemonic. Fails with the master-secret policy's
// message or "wordlist integrity check failed: <cause>".
Result<std::string> DeriveBaseIdentityMnemonic(std::string_view secret,
                                               std::string_view passphrase);

// The 9-word mnemonic of identity `index` (1 to 999). Fails with
// "invalid identity index: %d (must be 1-999)" outside that range, with
// "wordlist integrity check failed: <cause>" or the master-secret policy's message.
Result<std::string> DeriveIdentityMnemonic(std::string_view secret, std::string_view passphrase,
                                           int index);

// Mnemonic of word_count words drawn from SHAKE256 over all of `entropy`
// (no key stretching: the caller's entropy, typically a 32-byte proof, is
// already the costly part). Fails with "entropy too short: need at least 32
// bytes", "invalid word count: %d (must be 0 or more)" for a negative count,
// "invalid word count: %d (must be at most %d)" above kMaxEntropyWordCount,
// or "wordlist integrity check failed: <cause>".
Result<std::string> DeriveMnemonicFromEntropy(crypto::ByteView entropy, int64_t word_count);

// Upper bound of DeriveMnemonicFromEntropy's word count: keeps a count taken
// from a request from asking for gigabytes of output.
inline constexpr int kMaxEntropyWordCount = 1 << 20;

// The word counts a mnemonic of `mode` ("kvx41" or "bip39") may have, in
// ascending order: 9 × k for k = 1 to 11, and 12 and 24. Empty for any other
// mode. The two sets do not overlap. The derivations themselves do not
// consult this table.
std::span<const int> ValidWordCounts(std::string_view mode);

}  // namespace kvx::core
