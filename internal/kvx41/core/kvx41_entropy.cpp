// Entropy of the KVX-41 pipeline: Argon2id over secret and passphrase,
// optional SHA-256 chaining, then HKDF expansion to 4 bytes per word.
#include <algorithm>
#include <array>

#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::core {

Result<Bytes> expandEntropy(std::string_view secret, std::string_view passphrase,
                            crypto::ByteView salt, int word_count, int stretch) {
  KVX_RETURN_IF_ERROR(checkWordCountNotNegative(word_count));

  SecretBytes stretched;
  {
    SecretString norm_secret(NormalizeNFKD(secret));
    SecretString norm_pass(NormalizeNFKD(passphrase));
    SecretString password;
    password->reserve(norm_secret->size() + norm_pass->size());
    password->append(norm_secret.get()).append(norm_pass.get());
    KVX_ASSIGN_OR_RETURN(Bytes key,
                         crypto::Argon2id(crypto::AsBytes(password.get()), salt, kArgon2Params));
    stretched = SecretBytes(std::move(key));
  }
  if (stretch > 0) stretched = SecretBytes(stretchEntropy(stretched.get(), stretch));

  const size_t out_len = 4 * static_cast<size_t>(word_count);
  auto expanded = crypto::Hkdf(crypto::Hash::kSha256, stretched.get(), salt,
                               crypto::AsBytes(kWordInfo), out_len);
  if (!expanded) return FailWrap("hkdf expansion failed", expanded.error());
  return expanded;
}

Bytes stretchEntropy(crypto::ByteView data, int iterations) {
  // Room for the data and the counter from the start: growing the buffer
  // later would free a copy of the key material without wiping it.
  Bytes current;
  current.reserve(data.size() + 4);
  current.assign(data.begin(), data.end());
  if (iterations <= 0) return current;
  const size_t keep = std::min<size_t>(data.size(), 32);
  for (int i = 0; i < iterations; ++i) {
    const auto n = static_cast<uint32_t>(i);
    const std::array<uint8_t, 4> counter = {static_cast<uint8_t>(n >> 24),
                                            static_cast<uint8_t>(n >> 16),
                                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    current.insert(current.end(), counter.begin(), counter.end());
    Bytes digest = crypto::Sha256(current);
    Wipe(current);
    current.assign(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(keep));
    Wipe(digest);
  }
  return current;
}

}  // namespace kvx::core
