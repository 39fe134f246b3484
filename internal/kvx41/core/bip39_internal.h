#pragma once
// Pieces of the BIP-39 derivations shared by the engine's files and tests.

#include <optional>
#include <string>
#include <vector>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"

namespace kvx::core {

// Entropy bytes (ENT) and checksum bits (CS) of a BIP-39 mnemonic length.
struct Bip39Shape {
  int entropy_bytes;
  int checksum_bits;
};

// The shape of 12 (16 bytes, 4 bits) or 24 words (32 bytes, 8 bits);
// nothing for any other count.
std::optional<Bip39Shape> bip39Shape(int word_count);

// The checksum byte of `entropy`: the top checksum_bits of SHA-256(entropy)
// kept in the top bits, the others zero.
uint8_t bip39ChecksumByte(crypto::ByteView entropy, int checksum_bits);

// word_count words: word i is the 11-bit number starting at bit 11i of
// `bytes`, most significant bit first. Fails with "failed to get BIP39
// wordlist: <cause>" or "word index out of range: %d (max: %d) - possible entropy
// corruption".
Result<std::vector<std::string>> convertToBIP39Words(crypto::ByteView bytes, int word_count);

}  // namespace kvx::core
