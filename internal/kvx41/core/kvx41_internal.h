#pragma once
// Steps of the KVX-41 pipeline, shared by the engine's own files and its
// tests. Outputs that hold derived key material are the caller's to wipe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// First field of the salt input text.
inline constexpr std::string_view kSaltPrefix = "KVX-41-REPRODUCIBLE-GRAIN";
// HKDF info labels of the salt and of the word entropy.
inline constexpr std::string_view kSaltInfo = "KVX41-salt-derivation";
inline constexpr std::string_view kWordInfo = "KVX41-word-derivation";
// Golden-ratio constant mixed into every word position.
inline constexpr uint32_t kMixConstant = 0x9E3779B1u;
// Argon2id cost of the pipeline: 8 passes over 256 MiB in 4 lanes, 64 bytes.
inline constexpr crypto::Argon2Params kArgon2Params{
    .passes = 8, .memory_kib = 262144, .lanes = 4, .out_len = 64};

// Context texts separating the uses of the pipeline.
inline constexpr std::string_view kBaseIdentityContext = "KVX41-BASE-IDENTITY";
std::string walletContext();             // "KVX41-WALLET-001"
std::string identityContext(int index);  // "KVX41-IDENTITY-%03d"

// "invalid word count: %d (must be 0 or more)" for a negative count.
Status checkWordCountNotNegative(int64_t word_count);

// The pipeline: policy check, salt, Argon2id entropy, words joined by spaces.
Result<std::string> deriveMnemonicWithContext(std::string_view secret, std::string_view passphrase,
                                              int word_count, int stretch,
                                              std::string_view context);

// 32-byte salt: HKDF-SHA-256 (no salt, info kSaltInfo) over the text
// "KVX-41-REPRODUCIBLE-GRAIN|secret|count|context|passphrase|stretch" with
// secret and passphrase in NFKD.
Result<Bytes> deriveDerivationSalt(std::string_view secret, std::string_view passphrase,
                                   int word_count, int stretch, std::string_view context);

// 4 × word_count bytes: Argon2id over NFKD(secret) + NFKD(passphrase) with
// `salt`, optional stretching, then HKDF-SHA-256 with `salt` and kWordInfo.
// An HKDF failure reads "hkdf expansion failed: <cause>"; an Argon2id failure is
// returned unchanged.
Result<Bytes> expandEntropy(std::string_view secret, std::string_view passphrase,
                            crypto::ByteView salt, int word_count, int stretch);

// `iterations` rounds of C = SHA-256(C || i as 32-bit big-endian), each
// truncated to min(len, 32) bytes; 0 or fewer rounds return the input.
Bytes stretchEntropy(crypto::ByteView data, int iterations);

// word_count words: word i is the fingerprint word at position
// (bytes 4i..4i+3 big-endian XOR i × kMixConstant) mod list length.
Result<std::vector<std::string>> generateWordsFromEntropy(crypto::ByteView entropy, int word_count);

// Joins words with single spaces.
std::string joinWords(const std::vector<std::string>& words);

}  // namespace kvx::core
