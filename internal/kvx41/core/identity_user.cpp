// User identities from the master secret: names, fingerprint and the display
// record built from them.
#include <string>

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/core/identity_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// Version of the display record derived from the secret.
constexpr int64_t kDisplayVersion = 1;

// Zero-pads the index to three digits, which covers the allowed 1 to 999: index 42 in version 3
// gives kelp-042-3. Changing this text moves existing secrets to other names.
std::string userNameSalt(int64_t index, int64_t version) {
  return Sprintf("kelp-%03lld-%lld", static_cast<long long>(index),
                 static_cast<long long>(version));
}

std::string userFingerprintSalt(int64_t index, int64_t version) {
  return Sprintf("lanternmoss-%03lld-%lld", static_cast<long long>(index),
                 static_cast<long long>(version));
}

// Not padded, unlike the salt: index 42 in version 3 gives fp-42-3 next to lanternmoss-042-3.
std::string userFingerprintSuffix(int64_t index, int64_t version) {
  return Sprintf("fp-%lld-%lld", static_cast<long long>(index), static_cast<long long>(version));
}

}  // namespace

// Checks the wordlists but neither the index nor the secret; DeriveUserIdentity does that before
// calling here. The separate salt gives the fingerprint its own stretched key, apart from the one
// behind the names.
Result<std::string> DeriveIdentityFingerprint(std::string_view secret, std::string_view passphrase,
                                              int64_t index, int64_t version) {
  KVX_RETURN_IF_ERROR(checkIdentityWordlists());
  KVX_ASSIGN_OR_RETURN(SecretBytes h,
                       stretchAndHash(secret, passphrase, userFingerprintSalt(index, version),
                                      userFingerprintSuffix(index, version)));
  // Single bytes: only the first 256 words of the list can occur.
  const auto& fp = wordlists::FingerprintWords();
  return fp[h.get()[0] % fp.size()] + "-" + fp[h.get()[1] % fp.size()];
}

// The cheap checks come before the two Argon2id runs, one for the names and one inside
// DeriveIdentityFingerprint, so bad arguments fail without the 64 MiB stretch.
Result<Identity> DeriveUserIdentity(std::string_view secret, std::string_view passphrase,
                                    int64_t user_index, int64_t version) {
  if (user_index < kMinUserIndex || user_index > kMaxUserIndex)
    return Fail(
        Sprintf("invalid user index: %lld (must be %lld-%lld)", static_cast<long long>(user_index),
                static_cast<long long>(kMinUserIndex), static_cast<long long>(kMaxUserIndex)),
        ErrorKind::kInvalidArgument);
  KVX_RETURN_IF_ERROR(ValidateSecret(secret));
  KVX_RETURN_IF_ERROR(checkIdentityWordlists());

  const std::string salt = userNameSalt(user_index, version);
  // The name salt is used twice, as the Argon2id salt and as the suffix of the final SHA3-512
  // message; the fingerprint uses two different texts.
  KVX_ASSIGN_OR_RETURN(SecretBytes h, stretchAndHash(secret, passphrase, salt, salt));
  KVX_ASSIGN_OR_RETURN(std::string fingerprint,
                       DeriveIdentityFingerprint(secret, passphrase, user_index, version));

  Identity id;
  id.Type = kIdentityTypeUser;
  id.Index = user_index;
  id.Fingerprint = std::move(fingerprint);
  id.Version = version;
  // Single bytes: only the first 256 names of each list can occur.
  const auto& first = wordlists::FirstnameWords();
  const auto& last = wordlists::LastnameWords();
  // With a list of 9000 names, byte 200 picks entry 200; the remainder matters only for a list
  // shorter than 256.
  id.FirstName = first[h.get()[0] % first.size()];
  id.LastName = last[h.get()[1] % last.size()];
  id.UserIdentity = id.FirstName + "." + id.LastName + ":" + id.Fingerprint + ".zorv";
  id.CreatedAt = nowUnixSeconds();
  return id;
}

// The range and secret checks are those of DeriveUserIdentity; mode is copied into the record and
// has no part in the derivation.
Result<ZORVIdentity> DeriveZORVIdentity(std::string_view secret, std::string_view passphrase,
                                        int64_t user_index, std::string_view mode) {
  KVX_ASSIGN_OR_RETURN(Identity user,
                       DeriveUserIdentity(secret, passphrase, user_index, kDisplayVersion));
  ZORVIdentity id;
  id.IdentityIndex = user_index;
  id.FirstName = user.FirstName;
  id.LastName = user.LastName;
  id.FullName = user.FirstName + "." + user.LastName;
  id.UserIdentity = user.UserIdentity;
  // The short fingerprint is the first two words; the full one is the whole
  // text (identical for the two-word fingerprints derived today).
  const size_t first_dash = user.Fingerprint.find('-');
  const size_t second_dash = first_dash == std::string::npos
                                 ? std::string::npos
                                 : user.Fingerprint.find('-', first_dash + 1);
  // A substr with npos takes the whole text, so one dash or none leaves the fingerprint uncut:
  // alley-brush stays as it is, while a-b-c-d would give a-b.
  id.Fingerprint = user.Fingerprint.substr(0, second_dash);
  id.FullFP = user.Fingerprint;
  id.Mode = mode;
  id.CreatedAt = user.CreatedAt;
  return id;
}

}  // namespace kvx::core
