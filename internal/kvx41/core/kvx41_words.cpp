// Word selection of the KVX-41 pipeline: 4 bytes per word, mixed with the
// word's position so equal groups at different positions give different words.
#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {

Result<std::vector<std::string>> generateWordsFromEntropy(crypto::ByteView entropy,
                                                          int word_count) {
  KVX_RETURN_IF_ERROR(checkWordCountNotNegative(word_count));
  // Computed only after the negative check; 10 words need 40 bytes, and surplus bytes are ignored.
  const size_t need = 4 * static_cast<size_t>(word_count);
  if (entropy.size() < need)
    return Fail(Sprintf("insufficient entropy: need %zu bytes, have %zu", need, entropy.size()));
  const std::vector<std::string>& list = wordlists::FingerprintWords();
  if (list.empty()) return Fail("wordlist not loaded");

  const auto n = static_cast<uint32_t>(list.size());
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(word_count));
  for (size_t i = 0; i < static_cast<size_t>(word_count); ++i) {
    const uint8_t* b = entropy.data() + 4 * i;
    // Each byte is widened to unsigned before shifting, since a plain uint8_t would promote to
    // signed int and 0xff << 24 would overflow it.
    const uint32_t e = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    // The product wraps modulo 2^32 by design. With zero entropy, word 1 gets 0x9E3779B1 mod 2048
    // = 433, and word 0 has no mixing at all.
    const uint32_t mix = static_cast<uint32_t>(i) * kMixConstant;
    words.push_back(list[(e ^ mix) % n]);
  }
  return words;
}

std::string joinWords(const std::vector<std::string>& words) {
  size_t len = 0;
  // Counts one space per word, one more than needed, so the appends below never reallocate and
  // leave no partial mnemonic in freed memory.
  for (const auto& w : words) len += w.size() + 1;
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

}  // namespace kvx::core
