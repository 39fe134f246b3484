// BIP-39 word conversion and checksum check: 11-bit word positions packed
// most significant bit first, checksum bits taken from SHA-256 of the entropy.
#include <cstdio>

#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/bip39_internal.h"
#include "internal/kvx41/core/guard_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/text.h"

namespace kvx::core {
namespace {

constexpr int kBitsPerWord = 11;
constexpr uint32_t kWordMask = 2047;

}  // namespace

std::optional<Bip39Shape> bip39Shape(int word_count) {
  if (word_count == 12) return Bip39Shape{16, 4};
  if (word_count == 24) return Bip39Shape{32, 8};
  return std::nullopt;
}

uint8_t bip39ChecksumByte(crypto::ByteView entropy, int checksum_bits) {
  Bytes hash = crypto::Sha256(entropy);
  // Shifting down and back up clears the bits that are not checksum: for 4 bits a hash byte 4d
  // becomes 04 and then 40; for 8 bits the shift is 0 and the byte stays whole.
  const int shift = 8 - checksum_bits;
  const auto value = static_cast<uint8_t>(hash[0] >> shift);
  Wipe(hash);
  return static_cast<uint8_t>(value << shift);
}

Result<std::vector<std::string>> convertToBIP39Words(crypto::ByteView bytes, int word_count) {
  auto list = getBIP39Wordlist();
  if (!list) return FailWrap("failed to get BIP39 wordlist", list.error());
  const std::vector<std::string>& words_in = *list->words;

  // Every word may read up to two bytes past its first one.
  const size_t need = (kBitsPerWord * static_cast<size_t>(word_count < 0 ? 0 : word_count) + 7) / 8;
  // 12 words need 132 bits, so 17 bytes, and 24 need 264, so 33; this check keeps the reads past
  // bytes[a] below in range.
  if (bytes.size() < need)
    return Fail(Sprintf("insufficient bytes for %d words: need %zu, have %zu", word_count, need,
                        bytes.size()));

  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(word_count < 0 ? 0 : word_count));
  for (int i = 0; i < word_count; ++i) {
    const size_t offset = static_cast<size_t>(kBitsPerWord) * static_cast<size_t>(i);
    const size_t a = offset / 8;
    const size_t b = offset % 8;
    uint32_t pos = 0;
    // A word starting at bit 5 or earlier ends within two bytes; from bit 6 or 7 it reaches a
    // third. For i = 1 the offset is 11, so a = 1, b = 3 and the shift is 2; for i = 2 it is 22,
    // so a = 2, b = 6 and the shift is 7.
    if (b <= 5) {
      pos = ((uint32_t{bytes[a]} << 8 | bytes[a + 1]) >> (5 - b)) & kWordMask;
    } else {
      pos = ((uint32_t{bytes[a]} << 16 | uint32_t{bytes[a + 1]} << 8 | bytes[a + 2]) >> (13 - b)) &
            kWordMask;
    }
    // The mask stops at 2047, so this triggers only with a list shorter than 2048 words; the words
    // found so far are wiped first.
    if (pos >= words_in.size()) {
      for (auto& w : words) Wipe(w);
      return Fail(Sprintf("word index out of range: %u (max: %zu) - possible entropy corruption",
                          pos, words_in.size() - 1));
    }
    words.push_back(words_in[pos]);
  }
  return words;
}

// Packs the list positions back into a bit string, hashes the entropy part and compares the bits
// after it with the hash's first byte.
bool VerifyBIP39Checksum(std::span<const std::string> words, bool debug) {
  auto list = getBIP39Wordlist();
  if (!list) {
    if (debug)
      std::printf("[DEBUG] Failed to get wordlist for checksum verification: %s\n",
                  list.error().message().c_str());
    return false;
  }
  const int n = static_cast<int>(words.size());
  const auto shape = bip39Shape(n);
  if (!shape) {
    if (debug) std::printf("[DEBUG] Invalid word count for BIP39 checksum: %d\n", n);
    return false;
  }

  // Starts as zeros because the loop below sets one bits and skips zero bits; for 12 words the
  // last 4 of the 136 bits stay zero.
  Bytes buf((kBitsPerWord * words.size() + 7) / 8, 0);
  WipeOnExit wipe_buf(buf);
  size_t bit = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string lower = AsciiLower(words[i]);
    const auto it = list->index.find(lower);
    Wipe(lower);
    if (it == list->index.end()) {
      if (debug)
        std::printf("[DEBUG] Word not in wordlist at position %zu: %s\n", i + 1, words[i].c_str());
      return false;
    }
    const auto pos = static_cast<uint32_t>(it->second);
    for (int k = kBitsPerWord - 1; k >= 0; --k, ++bit) {
      // Bits fill each byte from the top: bit 11, the first of the second word, is 0x10 in buf[1].
      if ((pos >> k) & 1u) buf[bit / 8] = static_cast<uint8_t>(buf[bit / 8] | (0x80u >> (bit % 8)));
    }
  }

  const auto ent = static_cast<size_t>(shape->entropy_bytes);
  Bytes hash = crypto::Sha256(crypto::ByteView(buf).first(ent));
  // With 12 words the last byte holds 4 checksum bits above 4 zero bits, so both sides drop their
  // low half; with 24 the whole byte is compared.
  const int shift = n == 12 ? 4 : 0;
  const auto expected = static_cast<unsigned>(hash[0] >> shift);
  const auto actual = static_cast<unsigned>(buf[ent] >> shift);
  Wipe(hash);
  if (debug)
    std::printf("[DEBUG] Checksum verification: expected=%02x, actual=%02x\n", expected, actual);
  return expected == actual;
}

}  // namespace kvx::core
