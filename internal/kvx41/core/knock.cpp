// Knock words: HKDF over the pepper, salted with the account name, so the
// same user gets different words on every account.
#include <string>

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/guard_internal.h"
#include "internal/kvx41/core/pepper.h"
#include "internal/kvx41/core/pepper_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {

// The account is used as given, so a different spelling yields a different salt. Because a shorter
// HKDF output is a prefix of a longer one, asking for 6 words returns the first 6 of the 24-word
// answer.
Result<std::vector<std::string>> DeriveKnockWordsFromPepper(crypto::ByteView pepper,
                                                            std::string_view account,
                                                            int word_count) {
  if (pepper.empty()) return Fail("pepper is empty", ErrorKind::kInvalidArgument);
  if (pepper.size() != kPepperLength) {
    return Fail(Sprintf("pepper must be 32 bytes for HMAC-SHA256, got %zu", pepper.size()),
                ErrorKind::kInvalidArgument);
  }
  if (word_count < 6 || word_count > 24 || word_count % 2 != 0) {
    return Fail("word count must be even between 6 and 24", ErrorKind::kInvalidArgument);
  }

  std::string salt;
  salt.reserve(account.size() + kKnockSaltSuffix.size());
  salt.append(account).append(kKnockSaltSuffix);
  // Four bytes per word, so 24 to 96 bytes for the allowed counts.
  auto okm = crypto::Hkdf(crypto::Hash::kSha256, pepper, crypto::AsBytes(salt),
                          crypto::AsBytes(kKnockInfo), 4 * static_cast<size_t>(word_count));
  if (!okm) return FailWrap("failed to generate entropy", okm.error());
  SecretBytes entropy(std::move(*okm));

  if (auto st = EnsureWordlistLoaded(); !st) return FailWrap("failed to load wordlist", st.error());
  const std::vector<std::string>& list = guardWordlist();
  // Needed before the remainder below, which would otherwise divide by zero.
  if (list.empty()) return Fail("wordlist is empty");

  const auto n = static_cast<uint32_t>(list.size());
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(word_count));
  for (size_t i = 0; i < static_cast<size_t>(word_count); ++i) {
    const uint8_t* b = entropy->data() + 4 * i;
    // Reads the four bytes with the highest first: 0, 0, 1, 2 give 258, which picks entry 58 from
    // a list of 200. Changing the byte order would change the words.
    const uint32_t e = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    words.push_back(list[e % n]);
  }
  return words;
}

// The word count is checked by DeriveKnockWordsFromPepper, so a bad count is refused only after
// the pepper has been derived.
Result<std::vector<std::string>> DeriveKnockWords(std::string_view secret,
                                                  std::string_view passphrase,
                                                  std::string_view account, int word_count) {
  auto pepper = DerivePepper(secret, passphrase);
  if (!pepper) return FailWrap("failed to derive pepper", pepper.error());
  // The holder wipes the pepper on every way out.
  return DeriveKnockWordsFromPepper(pepper->get(), account, word_count);
}

}  // namespace kvx::core
