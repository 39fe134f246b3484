#pragma once
// Names and fingerprints from a client's 32-byte proof instead of the master
// secret: the stretching was done when the proof was made, so each is one
// HKDF-SHA3-256 (first 32 bytes of output) keyed by the proof, with the salt
// of the secret-based derivation formatted with version 1 and a label of its
// own as info. The results have the shapes of the secret-based ones but
// different values.
//
// None of them fails: the proof is used as given, whatever its length (the
// callers accept only 32 bytes and IDs in range, and run the word-list guard
// first). A fixed placeholder stands in for a result that cannot be made.
// Every position is one byte of the HKDF output modulo the list length, so
// only the first 256 entries of a list can occur. Pure and thread-safe.

#include <cstdint>
#include <span>
#include <string>

namespace kvx::core {

// Four fingerprint words joined by "-". Placeholders:
// "error-deriving-fingerprint", "wordlist-not-loaded".
std::string DeriveDeviceFingerprintFromProof(std::span<const uint8_t> proof, int64_t device_id);

// "w-w.w-w.zorv" of four fingerprint words. Placeholders: "error.zorv",
// "wordlist-not-loaded.zorv".
std::string DeriveDeviceNameFromProof(std::span<const uint8_t> proof, int64_t device_id);

// Two fingerprint words joined by "-". Placeholders: "error",
// "wordlist-not-loaded".
std::string DeriveUserFingerprintFromProof(std::span<const uint8_t> proof, int64_t user_index);

struct ProofUserName {
  std::string FirstName;
  std::string LastName;
};

// A first name and a last name from their lists. Placeholder: "Error", "User".
ProofUserName DeriveUserNameFromProof(std::span<const uint8_t> proof, int64_t user_index);

}  // namespace kvx::core
