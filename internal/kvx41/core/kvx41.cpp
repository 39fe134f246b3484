// Public KVX-41 derivations: wallet, base identity, numbered identities and
// mnemonics from a ready-made entropy value, plus the pipeline they share.
#include "internal/kvx41/core/kvx41.h"

#include <array>

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

constexpr std::array<int, 11> kKvx41WordCounts = {9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99};
constexpr std::array<int, 2> kBip39WordCounts = {12, 24};

// Callers run this before the pipeline, which itself checks only that the word list is not empty.
// The cause stays in the message behind the prefix.
Status ensureGuard() {
  if (auto st = EnsureWordlistLoaded(); !st)
    return FailWrap("wordlist integrity check failed", st.error());
  return Ok();
}

}  // namespace

std::string walletContext() { return Sprintf("KVX41-WALLET-%03d", 1); }

// Index 7 gives "KVX41-IDENTITY-007". The text goes into the salt, so changing the prefix or the
// zero padding would change every identity mnemonic.
std::string identityContext(int index) { return Sprintf("KVX41-IDENTITY-%03d", index); }

// Takes 64 bits so that a wide count is tested before it is narrowed. It has to run ahead of any
// cast to size_t, where -1 would become a huge length.
Status checkWordCountNotNegative(int64_t word_count) {
  if (word_count < 0)
    return Fail(
        Sprintf("invalid word count: %lld (must be 0 or more)", static_cast<long long>(word_count)),
        ErrorKind::kInvalidArgument);
  return Ok();
}

Result<std::string> deriveMnemonicWithContext(std::string_view secret, std::string_view passphrase,
                                              int word_count, int stretch,
                                              std::string_view context) {
  KVX_RETURN_IF_ERROR(ValidateSecret(secret));
  // This function does not run the guard itself, so a direct caller without a loaded list is
  // stopped here, before Argon2id.
  if (wordlists::FingerprintWords().empty())
    return Fail("wordlist not loaded - integrity check required");
  // Refused before the costly steps; a negative count has no meaning.
  KVX_RETURN_IF_ERROR(checkWordCountNotNegative(word_count));

  auto salt = deriveDerivationSalt(secret, passphrase, word_count, stretch, context);
  if (!salt) return FailWrap("salt derivation failed", salt.error());
  // Placed after the error check because *salt exists only on success. Being declared later than
  // salt, it is destroyed first, while the buffer is still alive; the two wipers below follow the
  // same order.
  WipeOnExit wipe_salt(*salt);

  auto entropy = expandEntropy(secret, passphrase, *salt, word_count, stretch);
  if (!entropy) return FailWrap("entropy expansion failed", entropy.error());
  WipeOnExit wipe_entropy(*entropy);

  auto words = generateWordsFromEntropy(*entropy, word_count);
  if (!words) return FailWrap("word generation failed", words.error());
  WipeOnExit wipe_words(*words);
  // The joined string is built before the locals are destroyed, so the words are still intact when
  // they are read.
  return joinWords(*words);
}

Result<std::string> DeriveWalletMnemonic(std::string_view secret, std::string_view passphrase,
                                         int word_count, int stretch) {
  KVX_RETURN_IF_ERROR(ensureGuard());
  return deriveMnemonicWithContext(secret, passphrase, word_count, stretch, walletContext());
}

Result<std::string> DeriveBaseIdentityMnemonic(std::string_view secret,
                                               std::string_view passphrase) {
  // Checked ahead of the guard so that a refused secret is reported first; the pipeline checks it
  // again. The wallet and numbered identities run the guard first.
  KVX_RETURN_IF_ERROR(ValidateSecret(secret));
  KVX_RETURN_IF_ERROR(ensureGuard());
  return deriveMnemonicWithContext(secret, passphrase, 9, 0, kBaseIdentityContext);
}

Result<std::string> DeriveIdentityMnemonic(std::string_view secret, std::string_view passphrase,
                                           int index) {
  if (index < kMinUserIndex || index > kMaxUserIndex)
    return Fail(
        Sprintf("invalid identity index: %d (must be %lld-%lld)", index,
                static_cast<long long>(kMinUserIndex), static_cast<long long>(kMaxUserIndex)),
        ErrorKind::kInvalidArgument);
  KVX_RETURN_IF_ERROR(ensureGuard());
  return deriveMnemonicWithContext(secret, passphrase, 9, 0, identityContext(index));
}

Result<std::string> DeriveMnemonicFromEntropy(crypto::ByteView entropy, int64_t word_count) {
  if (entropy.size() < 32)
    return Fail("entropy too short: need at least 32 bytes", ErrorKind::kInvalidArgument);
  // Both bounds must hold before the casts below: the lower one for size_t, the upper one for int.
  // A count of 5000000000 is refused here rather than truncated.
  KVX_RETURN_IF_ERROR(checkWordCountNotNegative(word_count));
  if (word_count > kMaxEntropyWordCount)
    return Fail(Sprintf("invalid word count: %lld (must be at most %d)",
                        static_cast<long long>(word_count), kMaxEntropyWordCount),
                ErrorKind::kInvalidArgument);
  KVX_RETURN_IF_ERROR(ensureGuard());

  // Nine words take 36 bytes, the maximum count 4 MiB. The count sets only the output length, so a
  // shorter mnemonic is a prefix of a longer one, unlike in the salted pipeline.
  SecretBytes stream(crypto::Shake256(entropy, 4 * static_cast<size_t>(word_count)));
  auto words = generateWordsFromEntropy(stream.get(), static_cast<int>(word_count));
  if (!words) return FailWrap("word generation failed", words.error());
  WipeOnExit wipe_words(*words);
  return joinWords(*words);
}

// Matching is exact, so "KVX41" gives an empty span. The spans view static arrays and stay valid
// for the whole run.
std::span<const int> ValidWordCounts(std::string_view mode) {
  if (mode == "kvx41") return kKvx41WordCounts;
  if (mode == "bip39") return kBip39WordCounts;
  return {};
}

}  // namespace kvx::core
