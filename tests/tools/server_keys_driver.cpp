// Test driver for the server key material, so tests in other languages can
// compare it with independent implementations.
//
//   server_keys_driver dilithium
//       reads Dilithium private keys, one hexadecimal line each, from standard
//       input and writes the public key of each as one hexadecimal line (or
//       "error: <message>")
//   server_keys_driver keys <proof hex> <device ID>
//       derives the server ID and key material and writes one "name=value"
//       line per field, byte fields in hexadecimal
//   server_keys_driver unloaded-names <proof hex>
//       like a caller that skipped the word-list guard: the proof-based
//       device fingerprint and name (device 1000), user fingerprint and user
//       name (user 1) with no word list loaded, one per line
//
// Exit status 0, or 2 for bad arguments.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "internal/kvx41/core/dilithium.h"
#include "internal/kvx41/core/proof_identity.h"
#include "internal/kvx41/core/server_keys.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace {

using kvx::crypto::HexEncode;

int dilithium() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto sk = kvx::crypto::HexDecode(line);
    if (!sk) {
      std::cout << "error: " << sk.error().message() << "\n";
      continue;
    }
    auto pk = kvx::core::DilithiumPublicKeyFromPrivate(*sk);
    std::cout << (pk ? HexEncode(*pk) : "error: " + pk.error().message()) << "\n";
  }
  return 0;
}

int keys(std::string_view proof_hex, const char* device_id_text) {
  auto proof = kvx::crypto::HexDecode(proof_hex);
  if (!proof) return 2;
  const int64_t device_id = std::strtoll(device_id_text, nullptr, 10);
  if (auto init = kvx::wordlists::InitWordlists(); !init) {
    std::cout << "error: " << init.error().message() << "\n";
    return 0;
  }
  const std::string server_id = kvx::core::DeriveServerIDFromProof(*proof, device_id);
  auto k = kvx::core::DeriveServerKeysFromProof(*proof, server_id, device_id);
  if (!k) {
    std::cout << "error: " << k.error().message() << "\n";
    return 0;
  }
  std::cout << "server_id=" << k->ServerID << "\n"
            << "fingerprint=" << k->Fingerprint << "\n"
            << "device_name=" << k->DeviceName << "\n"
            << "dilithium_public=" << HexEncode(k->DilithiumPublic) << "\n"
            << "dilithium_private=" << HexEncode(k->DilithiumPrivate.get()) << "\n"
            << "ed25519_public=" << HexEncode(k->Ed25519Public) << "\n"
            << "ed25519_private=" << HexEncode(k->Ed25519Private.get()) << "\n"
            << "pepper=" << HexEncode(k->Pepper.get()) << "\n"
            << "master_mnemonic=" << k->MasterMnemonic.get() << "\n";
  return 0;
}

int unloadedNames(std::string_view proof_hex) {
  auto proof = kvx::crypto::HexDecode(proof_hex);
  if (!proof) return 2;
  const auto name = kvx::core::DeriveUserNameFromProof(*proof, 1);
  std::cout << kvx::core::DeriveDeviceFingerprintFromProof(*proof, 1000) << "\n"
            << kvx::core::DeriveDeviceNameFromProof(*proof, 1000) << "\n"
            << kvx::core::DeriveUserFingerprintFromProof(*proof, 1) << "\n"
            << name.FirstName << " " << name.LastName << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "dilithium" && argc == 2) return dilithium();
  if (mode == "keys" && argc == 4) return keys(argv[2], argv[3]);
  if (mode == "unloaded-names" && argc == 3) return unloadedNames(argv[2]);
  std::fprintf(stderr,
               "usage: server_keys_driver dilithium | keys <proof hex> <device ID> | "
               "unloaded-names <proof hex>\n");
  return 2;
}
