#pragma once
// Everything a relying server owns, derived from a client's 32-byte proof and
// a device ID alone: its server ID, device fingerprint and name, Dilithium
// level-5 and Ed25519 key pairs, a pepper and a mnemonic seed. The same proof
// and device ID give the same bytes on every call and in every build.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// Size of the proof DeriveServerKeysFromProof accepts.
inline constexpr size_t kServerProofSize = 32;

// A relying server's key material. The private parts wipe themselves.
struct ServerKeys {
  std::string ServerID;
  std::string Fingerprint;       // four fingerprint words joined by "-"
  std::string DeviceName;        // "w-w.w-w.zorv"
  Bytes DilithiumPublic;         // 2592 bytes: rho, then t1
  SecretBytes DilithiumPrivate;  // 4864 bytes, as derived (not re-packed)
  Bytes Ed25519Public;           // 32 bytes
  SecretBytes Ed25519Private;    // 64 bytes: the seed, then the public key
  SecretBytes Pepper;            // 32 bytes
  SecretString MasterMnemonic;   // mnemonic seed, 64 lower-case hex characters
};

// First 16 bytes of SHA3-256 over proof | "server-id-derivation" | the
// device ID in decimal ("%d"), as 32 lower-case hex characters. Takes any
// proof length and never fails. Pure and thread-safe.
std::string DeriveServerIDFromProof(std::span<const uint8_t> proof, int64_t device_id);

// Key material for (proof, device ID); `server_id` is copied unchanged. Runs
// the word-list guard; the fingerprint and name are the proof-based device
// ones. The four secrets are HKDF-SHA3-256 outputs keyed by the proof, each
// with its own fixed salt label and the device ID as "%07d" for info; the
// Dilithium public key is computed from its private key, the Ed25519 pair from
// its seed. Logs the fingerprint and device name. Errors: "proof must be 32
// bytes" (checked first), "failed to load wordlist: <guard error>", and
// "failed to derive <Dilithium private key|Ed25519 seed|pepper|mnemonic
// seed>: ...", "failed to unmarshal Dilithium private key: ...", which do not
// happen in practice. Thread-safe; the device ID is not range-checked.
Result<ServerKeys> DeriveServerKeysFromProof(std::span<const uint8_t> proof,
                                             std::string_view server_id, int64_t device_id);

}  // namespace kvx::core
