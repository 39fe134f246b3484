// Key stretching and hashing shared by the secret-based identity derivations,
// and the small checks every derivation makes.
#include <chrono>
#include <string>

#include "internal/kvx41/core/identity_internal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// One pass over 64 MiB in 4 lanes: cheap enough for a registration request,
// yet every identity guess costs an attacker 64 MiB of memory.
constexpr crypto::Argon2Params kIdentityArgon2{
    .passes = 1, .memory_kib = 65536, .lanes = 4, .out_len = 64};

}  // namespace

Result<SecretBytes> stretchAndHash(std::string_view secret, std::string_view passphrase,
                                   std::string_view salt, std::string_view suffix) {
  SecretString password;
  password->reserve(secret.size() + passphrase.size());
  password->append(secret).append(passphrase);

  auto key =
      crypto::Argon2id(crypto::AsBytes(password.get()), crypto::AsBytes(salt), kIdentityArgon2);
  if (!key) return std::unexpected(key.error());
  SecretBytes k(std::move(*key));

  SecretBytes message;
  message->reserve(k->size() + passphrase.size() + suffix.size());
  message->insert(message->end(), k->begin(), k->end());
  message->insert(message->end(), passphrase.begin(), passphrase.end());
  message->insert(message->end(), suffix.begin(), suffix.end());
  return SecretBytes(crypto::Sha3_512(message.get()));
}

Status checkIdentityWordlists() {
  if (wordlists::FirstnameWords().empty() || wordlists::LastnameWords().empty() ||
      wordlists::FingerprintWords().empty())
    return Fail("wordlist not loaded - integrity check required", ErrorKind::kUnavailable);
  return Ok();
}

int64_t nowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kvx::core
