#pragma once
// Numbered identities: user identities (index 1 to 999) and device
// identities (ID 1000 to 9999999) with pronounceable names and fingerprint
// words, derived either from a 9-word base identity mnemonic or directly from
// the master secret and passphrase; their JSON forms; and the short hash of a
// fingerprint used as a registry key.
//
// Every operation is a pure function of its arguments, the built-in word lists
// and (for the display record) the process-wide mode: none keeps state, any
// number of threads may derive at once. Only CreatedAt differs between two
// runs with the same inputs. The derivations do not run the word-list guard;
// callers run it first. Should the lists still be empty, every derivation
// fails with "wordlist not loaded - integrity check required" after its
// argument checks. Buffers that held the secret, the passphrase, a base
// mnemonic or derived key material are wiped before returning, on every path.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// Kind of an Identity: one of the three texts below.
using IdentityType = std::string;
inline constexpr std::string_view kIdentityTypeUser = "user";
inline constexpr std::string_view kIdentityTypeDevice = "device";
inline constexpr std::string_view kIdentityTypeServer = "server";

// Generation mode: "kvx41" or "bip39".
using Mode = std::string;
inline constexpr std::string_view kModeKvx41 = "kvx41";
inline constexpr std::string_view kModeBip39 = "bip39";

// Accepted numbering of user and device identities (inclusive).
inline constexpr int64_t kMinUserIndex = 1;
inline constexpr int64_t kMaxUserIndex = 999;
inline constexpr int64_t kMinDeviceID = 1000;
inline constexpr int64_t kMaxDeviceID = 9999999;

// A user, device or server identity derived from the master secret.
struct Identity {
  IdentityType Type;
  int64_t Index = 0;
  int64_t DeviceID = 0;
  std::string DeviceName;
  std::string Fingerprint;
  int64_t Version = 0;
  std::string FirstName;
  std::string LastName;
  std::string UserIdentity;
  std::string ServerID;
  Bytes DilithiumPublicKey;
  Bytes Ed25519PublicKey;
  int64_t CreatedAt = 0;  // seconds since the Unix epoch
};

// The display record of one numbered identity (user or device form).
struct ZORVIdentity {
  int64_t IdentityIndex = 0;
  std::string FirstName;
  std::string LastName;
  std::string FullName;
  std::string UserIdentity;
  std::string Fingerprint;
  std::string FullFP;
  core::Mode Mode;
  int64_t CreatedAt = 0;  // seconds since the Unix epoch
};

// JSON record of an Identity, members in field order: "type", "index",
// "device_id", "device_name", "fingerprint", "version", "first_name",
// "last_name", "user_identity", "server_id", "dilithium_public",
// "ed25519_public", "created_at". device_id and everything from first_name
// to ed25519_public are left out when 0 or empty; key bytes are Base64.
json::Value ToJson(const Identity& id);

// JSON record of a ZORVIdentity, every member present: "identity_index",
// "first_name", "last_name", "full_name", "user_identity", "fingerprint",
// "full_fp", "mode", "created_at".
json::Value ToJson(const ZORVIdentity& id);

// Reads an Identity from its JSON record. Keys match without regard to letter
// case, absent or null members stay empty, unknown members are ignored. Fails
// when the value is not an object or a member has the wrong type or is not
// valid Base64 where bytes are expected.
Result<Identity> IdentityFromJson(const json::Value& v);

// Display record from the 9 words of a base identity mnemonic (used as given:
// no case folding, no normalisation). An index below 1000 gives the user form,
// 1000 or more the device form; no other range check. Mode is `mode`, the
// caller's generation mode. Fails with "identity mnemonic must be exactly 9
// words".
Result<ZORVIdentity> DeriveIdentityFromMnemonic(std::span<const std::string> words, int64_t index,
                                                std::string_view mode);

// Display record of user identity `user_index` (version 1) from the secret:
// the fields of DeriveUserIdentity, Fingerprint the first two fingerprint
// words, Mode `mode` (the caller's generation mode). Errors as
// DeriveUserIdentity.
Result<ZORVIdentity> DeriveZORVIdentity(std::string_view secret, std::string_view passphrase,
                                        int64_t user_index, std::string_view mode);

// User identity from the secret (two 64 MiB Argon2id runs). Fails, checked in
// this order, with "invalid user index: %d (must be 1-999)", then with the
// master-secret policy's message unchanged.
Result<Identity> DeriveUserIdentity(std::string_view secret, std::string_view passphrase,
                                    int64_t user_index, int64_t version);

// Two fingerprint words joined by "-" for user `index`. Applies no range
// check and no secret policy. Fails only when Argon2id cannot run (memory).
Result<std::string> DeriveIdentityFingerprint(std::string_view secret, std::string_view passphrase,
                                              int64_t index, int64_t version);

// Device identity from the secret (two 64 MiB Argon2id runs). Fails, checked
// in this order, with "invalid device ID: %d (must be 1000-9999999)", then
// with the master-secret policy's message unchanged.
Result<Identity> DeriveDeviceIdentity(std::string_view secret, std::string_view passphrase,
                                      int64_t device_id, int64_t version);

// Device name "w-w.w-w.zorv" for `device_id`. No range check, no secret
// policy. Fails only when Argon2id cannot run.
Result<std::string> DeriveDeviceName(std::string_view secret, std::string_view passphrase,
                                     int64_t device_id, int64_t version);

// Four fingerprint words joined by "-" for `device_id`. No range check, no
// secret policy. Fails only when Argon2id cannot run.
Result<std::string> DeriveDeviceFingerprint(std::string_view secret, std::string_view passphrase,
                                            int64_t device_id, int64_t version);

// Server identity: the device identity of `device_id` with Type "server" and
// ServerID set; key fields empty. Fails, checked in this order, with the
// device-ID range message, the master-secret policy's message, then
// "server ID cannot be empty".
Result<Identity> DeriveServerIdentity(std::string_view secret, std::string_view passphrase,
                                      std::string_view server_id, int64_t device_id,
                                      int64_t version);

// First 16 bytes of SHA3-256 over the text, as 32 lower-case hex characters.
std::string GetIdentityFingerprintHash(std::string_view text);

}  // namespace kvx::core
