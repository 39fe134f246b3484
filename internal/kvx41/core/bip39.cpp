// BIP-39 derivations: entropy from the master secret (PBKDF2-HMAC-SHA-512,
// like a BIP-39 seed) or from a given value, then checksum and words.
#include "internal/kvx41/core/bip39.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "internal/kvx41/core/bip39_internal.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::core {
namespace {

// Iterations and salt prefix are part of the derivation: changing either gives different words for
// the same secret, and existing wallets could not be derived again.
constexpr uint32_t kSeedIterations = 2048;
constexpr std::string_view kSeedSaltPrefix = "mnemonic";

Result<Bip39Shape> shapeOrFail(int64_t word_count) {
  // Checked before narrowing: 4294967308 is 2^32 + 12 and would otherwise turn into 12 and be
  // accepted.
  const bool fits = word_count >= INT_MIN && word_count <= INT_MAX;
  auto shape = fits ? bip39Shape(static_cast<int>(word_count)) : std::nullopt;
  if (!shape)
    return Fail(Sprintf("invalid BIP39 word count: %lld (must be 12 or 24)",
                        static_cast<long long>(word_count)),
                ErrorKind::kInvalidArgument);
  return *shape;
}

// Words of `entropy` followed by its checksum byte, joined by spaces.
Result<std::string> mnemonicFromEntropy(crypto::ByteView entropy, const Bip39Shape& shape,
                                        int word_count, std::vector<std::string>& words) {
  Bytes data;
  // Room for the checksum byte is reserved up front, so push_back does not reallocate and leave an
  // unwiped copy of the entropy in freed memory.
  data.reserve(entropy.size() + 1);
  WipeOnExit wipe_data(data);
  data.assign(entropy.begin(), entropy.end());
  data.push_back(bip39ChecksumByte(entropy, shape.checksum_bits));
  KVX_ASSIGN_OR_RETURN(words, convertToBIP39Words(data, word_count));
  return joinWords(words);
}

}  // namespace

Result<std::string> DeriveBIP39Mnemonic(std::string_view secret, std::string_view passphrase,
                                        int word_count, bool debug) {
  if (debug) std::printf("\n=== BIP39 DERIVATION DEBUG ===\n");
  KVX_ASSIGN_OR_RETURN(const Bip39Shape shape, shapeOrFail(word_count));
  if (auto st = EnsureWordlistLoaded(); !st)
    return FailWrap("❌ CRITICAL: Wordlist integrity check failed", st.error());
  if (auto st = VerifyWordlistIntegrity(); !st)
    return FailWrap("❌ Periodic wordlist verification failed", st.error());
  if (debug) {
    std::printf("Word count: %d\n", word_count);
    std::printf("Entropy bytes: %d\n", shape.entropy_bytes);
    std::printf("Checksum bits: %d\n", shape.checksum_bits);
  }

  const auto ent = static_cast<size_t>(shape.entropy_bytes);
  // Declared outside the block because `entropy` below is a view into it, while password and salt
  // are wiped at the block's end.
  SecretBytes seed;
  {
    SecretString password(NormalizeNFKD(secret));
    SecretString norm_pass(NormalizeNFKD(passphrase));
    SecretString salt;
    // Sized in full first, so the buffer does not move once the passphrase is in it.
    salt->reserve(kSeedSaltPrefix.size() + norm_pass->size());
    salt->append(kSeedSaltPrefix).append(norm_pass.get());
    // One byte more than the entropy is requested and then left out by `first(ent)`. Either
    // length, 17 or 33 bytes, lies within the first 64-byte SHA-512 block, so 12 and 24 words
    // start from the same bytes.
    KVX_ASSIGN_OR_RETURN(Bytes out,
                         crypto::Pbkdf2(crypto::Hash::kSha512, crypto::AsBytes(password.get()),
                                        crypto::AsBytes(salt.get()), kSeedIterations, ent + 1));
    seed = SecretBytes(std::move(out));
  }
  const crypto::ByteView entropy = crypto::ByteView(seed.get()).first(ent);

  if (debug) {
    Bytes hash = crypto::Sha256(entropy);
    // With 4 checksum bits and a hash starting 4d, the shift is 4, the value 04 and the final byte
    // 40.
    const int shift = 8 - shape.checksum_bits;
    const auto value = static_cast<unsigned>(hash[0] >> shift);
    // The entropy is the wallet itself: its bytes are never printed, not even
    // under --debug.
    std::printf("First entropy byte: (hidden)\n");
    std::printf("Hash first byte: %02x\n", static_cast<unsigned>(hash[0]));
    std::printf("Checksum value: %02x\n", value);
    std::printf("Final checksum byte: %02x\n", (value << shift) & 0xffu);
    Wipe(hash);
  }

  std::vector<std::string> words;
  WipeOnExit wipe_words(words);
  KVX_ASSIGN_OR_RETURN(std::string mnemonic,
                       mnemonicFromEntropy(entropy, shape, word_count, words));
  // Reads the finished words back through the list and recomputes the checksum, so a packing error
  // ends as a failure instead of a wallet.
  if (!VerifyBIP39Checksum(words, debug)) {
    Wipe(mnemonic);
    return Fail("generated mnemonic failed checksum validation", ErrorKind::kInternal);
  }
  return mnemonic;
}

Result<std::string> DeriveBIP39MnemonicFromEntropy(crypto::ByteView entropy, int64_t word_count) {
  KVX_ASSIGN_OR_RETURN(const Bip39Shape shape, shapeOrFail(word_count));
  if (auto st = EnsureWordlistLoaded(); !st)
    return FailWrap("wordlist integrity check failed", st.error());

  const auto ent = static_cast<size_t>(shape.entropy_bytes);
  // Input that is long enough is cut, not hashed, so bytes past the first 16 or 32 have no effect;
  // shorter input, even empty, is stretched to the full length.
  SecretBytes used(
      entropy.size() < ent
          ? crypto::Shake256(entropy, ent)
          : Bytes(entropy.begin(), entropy.begin() + static_cast<std::ptrdiff_t>(ent)));
  std::vector<std::string> words;
  WipeOnExit wipe_words(words);
  // shapeOrFail let only 12 or 24 through, so the narrowing cast loses nothing.
  return mnemonicFromEntropy(used.get(), shape, static_cast<int>(word_count), words);
}

}  // namespace kvx::core
