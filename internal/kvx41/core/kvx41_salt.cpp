// Salt of the KVX-41 pipeline: binds secret, passphrase, word count, context
// and stretch factor, so changing any one of them gives unrelated words.
#include <string>

#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::core {

Result<Bytes> deriveDerivationSalt(std::string_view secret, std::string_view passphrase,
                                   int word_count, int stretch, std::string_view context) {
  SecretString norm_secret(NormalizeNFKD(secret));
  SecretString norm_pass(NormalizeNFKD(passphrase));
  const std::string count_text = std::to_string(word_count);
  const std::string stretch_text = std::to_string(stretch);

  // "%s|%s|%d|%s|%s|%d", built in one exact-size buffer so no reallocation
  // leaves an unwiped copy of the secret behind.
  SecretString input;
  input->reserve(kSaltPrefix.size() + norm_secret->size() + count_text.size() + context.size() +
                 norm_pass->size() + stretch_text.size() + 5);
  input->append(kSaltPrefix).append("|").append(norm_secret.get()).append("|").append(count_text);
  input->append("|").append(context).append("|").append(norm_pass.get()).append("|");
  input->append(stretch_text);

  KVX_ASSIGN_OR_RETURN(Bytes salt, crypto::Hkdf(crypto::Hash::kSha256, crypto::AsBytes(input.get()),
                                                {}, crypto::AsBytes(kSaltInfo), 32));
  return salt;
}

}  // namespace kvx::core
