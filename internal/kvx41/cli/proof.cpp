/*
 * Turns the typed credentials into a hex proof and that proof into the base mnemonic; the output
 * of the first function is the input of the second.
 */
#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/core/kvx41.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/secret.h"

namespace kvx::cli {

std::string deriveProofCLI(std::string_view secret, std::string_view passphrase,
                           std::string_view purpose) {
  std::string password;
  WipeOnExit wipe_password(password);
  // Reserving the full size first keeps the appends from reallocating, which would leave part of
  // the secret in a freed buffer that the wipe does not reach.
  password.reserve(secret.size() + passphrase.size());
  password.append(secret).append(passphrase);
  const std::string salt = "kvx41-" + std::string(purpose) + "-v1";
  auto key = crypto::Pbkdf2(crypto::Hash::kSha256, crypto::AsBytes(password), crypto::AsBytes(salt),
                            600000, 32);
  if (!key) return {};  // only on allocation failure; an empty proof fails to decode later
  std::string hex = crypto::HexEncode(*key);
  // Only the raw key is wiped here; the returned hex is just as secret and is the caller's to
  // wipe.
  Wipe(*key);
  return hex;
}

Result<std::string> getBaseMnemonicFromProof(std::string_view proof_hex) {
  auto bytes = crypto::HexDecode(proof_hex);
  if (!bytes) return Fail("invalid proof hex: " + bytes.error().message());
  WipeOnExit wipe_bytes(*bytes);
  auto mnemonic = core::DeriveMnemonicFromEntropy(*bytes, 9);
  if (!mnemonic) return FailWrap("failed to derive mnemonic", mnemonic.error());
  return mnemonic;
}

}  // namespace kvx::cli
