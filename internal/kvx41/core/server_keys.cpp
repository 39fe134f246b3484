// Server ID and key material from a proof and a device ID.
#include "internal/kvx41/core/server_keys.h"

#include <string_view>

#include "internal/kvx41/core/dilithium.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/proof_identity.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/log.h"

namespace kvx::core {
namespace {

// Placed between the proof and the decimal ID without separators. For a 32-byte proof and device
// 1000 the message is 32 + 20 + 4 = 56 bytes.
constexpr std::string_view kServerIDContext = "server-id-derivation";

// HKDF salt labels of the four secrets, 20, 18, 17 and 19 ASCII characters,
// assembled at run time from a shared prefix and a part of their own. They
// decide every server's keys: never change them.
constexpr std::string_view kSaltLabelPrefix = "kvx41-";
constexpr std::string_view kDilithiumKeyPart = "dilithium5-key";
constexpr std::string_view kEd25519SeedPart = "ed25519-seed";
constexpr std::string_view kPepperPart = "murn-pepper";
constexpr std::string_view kMnemonicSeedPart = "mnemonic-seed";

std::string saltLabel(std::string_view part) {
  std::string label(kSaltLabelPrefix);
  label.append(part);
  return label;
}

// `size` bytes of HKDF-SHA3-256 keyed by the proof, with the salt label and
// the device ID's info. Errors are wrapped in "failed to derive <what>".
Result<SecretBytes> deriveSecret(std::span<const uint8_t> proof, const std::string& salt,
                                 const std::string& info, size_t size, const char* what) {
  // All four secrets share the proof and the info, so the salt label alone keeps them apart. Two
  // equal labels would give outputs that start with the same bytes.
  auto r = crypto::Hkdf(crypto::Hash::kSha3_256, proof, crypto::AsBytes(salt),
                        crypto::AsBytes(info), size);
  if (!r) return FailWrap(Sprintf("failed to derive %s", what), r.error());
  return SecretBytes(std::move(*r));
}

// The function-local static is built on the first call, and the language makes that initialisation
// thread-safe. The returned reference stays valid until the program exits, and the same holds for
// the three accessors below.
const std::string& dilithiumKeySaltLabel() {
  static const std::string label = saltLabel(kDilithiumKeyPart);
  return label;
}
const std::string& ed25519SeedSaltLabel() {
  static const std::string label = saltLabel(kEd25519SeedPart);
  return label;
}
const std::string& pepperSaltLabel() {
  static const std::string label = saltLabel(kPepperPart);
  return label;
}
const std::string& mnemonicSeedSaltLabel() {
  static const std::string label = saltLabel(kMnemonicSeedPart);
  return label;
}

}  // namespace

std::string DeriveServerIDFromProof(std::span<const uint8_t> proof, int64_t device_id) {
  const std::string id = Sprintf("%lld", static_cast<long long>(device_id));
  Bytes message;
  // Declared after the message, so it is destroyed first, while the buffer still exists. It has to
  // stay below that declaration.
  WipeOnExit wipe(message);
  // If an insert had to grow the buffer, the old block holding the proof would be freed without
  // being wiped. The reserved size is exactly the sum of the three parts.
  message.reserve(proof.size() + kServerIDContext.size() + id.size());  // no stray copies
  message.insert(message.end(), proof.begin(), proof.end());
  message.insert(message.end(), kServerIDContext.begin(), kServerIDContext.end());
  message.insert(message.end(), id.begin(), id.end());
  const Bytes digest = crypto::Sha3_256(message);
  // Half of the 32-byte digest is kept, and 16 bytes make 32 hex characters.
  return crypto::HexEncode(std::span(digest).first(16));
}

Result<ServerKeys> DeriveServerKeysFromProof(std::span<const uint8_t> proof,
                                             std::string_view server_id, int64_t device_id) {
  if (proof.size() != kServerProofSize)
    return Fail("proof must be 32 bytes", ErrorKind::kInvalidArgument);
  // Has to run before the fingerprint and name are derived, since those report a missing list only
  // through placeholder text, which would end up in the result as if it were real.
  if (auto guard = EnsureWordlistLoaded(); !guard)
    return FailWrap("failed to load wordlist", guard.error());

  ServerKeys keys;
  keys.ServerID = std::string(server_id);
  keys.Fingerprint = DeriveDeviceFingerprintFromProof(proof, device_id);
  keys.DeviceName = DeriveDeviceNameFromProof(proof, device_id);

  // Padded to seven digits, so device 1000 gives "0001000", while the server ID hashes the plain
  // "1000". The two forms are not interchangeable.
  const std::string info = Sprintf("%07lld", static_cast<long long>(device_id));
  // On failure the macro returns the error at once, so the caller gets either a complete set of
  // keys or none.
  KVX_ASSIGN_OR_RETURN(keys.DilithiumPrivate,
                       deriveSecret(proof, dilithiumKeySaltLabel(), info, kDilithiumPrivateKeySize,
                                    "Dilithium private key"));
  // The public key is computed from the derived bytes, so the pair belongs together without a
  // second derivation. The private bytes stay as HKDF produced them.
  auto dilithium_public = DilithiumPublicKeyFromPrivate(keys.DilithiumPrivate.get());
  if (!dilithium_public)
    return FailWrap("failed to unmarshal Dilithium private key", dilithium_public.error());
  keys.DilithiumPublic = std::move(*dilithium_public);

  KVX_ASSIGN_OR_RETURN(SecretBytes seed,
                       deriveSecret(proof, ed25519SeedSaltLabel(), info, 32, "Ed25519 seed"));
  auto ed25519_public = crypto::Ed25519PublicKey(seed.get());
  if (!ed25519_public) return FailWrap("failed to derive Ed25519 key", ed25519_public.error());
  keys.Ed25519Public = std::move(*ed25519_public);
  // The 64-byte private key is the 32-byte seed followed by the 32-byte public key, so the public
  // key has to be computed first.
  Bytes ed25519_private;
  ed25519_private.reserve(seed->size() + keys.Ed25519Public.size());  // no copy left behind
  ed25519_private.insert(ed25519_private.end(), seed->begin(), seed->end());
  ed25519_private.insert(ed25519_private.end(), keys.Ed25519Public.begin(),
                         keys.Ed25519Public.end());
  keys.Ed25519Private = SecretBytes(std::move(ed25519_private));

  KVX_ASSIGN_OR_RETURN(keys.Pepper, deriveSecret(proof, pepperSaltLabel(), info, 32, "pepper"));
  KVX_ASSIGN_OR_RETURN(SecretBytes mnemonic_seed,
                       deriveSecret(proof, mnemonicSeedSaltLabel(), info, 32, "mnemonic seed"));
  // The field holds the 32 seed bytes as 64 hex characters, not a list of words.
  keys.MasterMnemonic = SecretString(crypto::HexEncode(mnemonic_seed.get()));

  // Reached only after every derivation succeeded, so a failed call logs none of these lines. The
  // tests match their exact text.
  Logf("🔍 Derived server authentication material for device %07lld",
       static_cast<long long>(device_id));
  Logf("   Auth Fingerprint: %s (for this session only)", keys.Fingerprint.c_str());
  Logf("   Auth Device Name: %s (for this session only)", keys.DeviceName.c_str());
  return keys;
}

}  // namespace kvx::core
