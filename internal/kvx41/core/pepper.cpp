// The pepper: one Argon2id run over the master secret and passphrase with a
// salt that depends on the secret alone.
#include "internal/kvx41/core/pepper.h"

#include <string>

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41_internal.h"
#include "internal/kvx41/core/pepper_internal.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::core {

Result<Bytes> derivePepperSalt(std::string_view norm_secret, std::string_view /*norm_passphrase*/) {
  const std::string length_text = std::to_string(kPepperLength);
  // "%s|%s|%s|%d" in one exact-size buffer, so no reallocation leaves an
  // unwiped copy of the secret behind.
  SecretString input;
  input->reserve(kSaltPrefix.size() + kPepperLabel.size() + norm_secret.size() +
                 length_text.size() + 3);
  input->append(kSaltPrefix).append("|").append(kPepperLabel).append("|");
  input->append(norm_secret).append("|").append(length_text);

  auto okm = crypto::Hkdf(crypto::Hash::kSha256, crypto::AsBytes(input.get()), {},
                          crypto::AsBytes(kPepperSaltInfo), 16);
  if (!okm) return FailWrap("hkdf salt derivation failed", okm.error());
  return std::move(*okm);
}

Result<SecretBytes> DerivePepper(std::string_view secret, std::string_view passphrase) {
  if (auto st = ValidateSecret(secret); !st) return FailWrap("invalid master secret", st.error());

  SecretString norm_secret(NormalizeNFKD(secret));
  SecretString norm_pass(NormalizeNFKD(passphrase));
  auto salt = derivePepperSalt(norm_secret.get(), norm_pass.get());
  if (!salt) return FailWrap("salt derivation failed", salt.error());

  SecretString password;
  password->reserve(norm_secret->size() + norm_pass->size());
  password->append(norm_secret.get()).append(norm_pass.get());
  auto pepper = crypto::Argon2id(crypto::AsBytes(password.get()), *salt, kPepperArgon2Params);
  if (!pepper) return std::unexpected(pepper.error());
  return SecretBytes(std::move(*pepper));
}

}  // namespace kvx::core
