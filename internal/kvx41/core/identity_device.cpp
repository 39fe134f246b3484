// Device and server identities from the master secret.
#include <array>
#include <string>

#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/core/identity_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// Turns a master secret, a passphrase and a device number into a device name and a fingerprint,
// and fills device and server records with them. Both texts come from one four-word derivation and
// differ in the salt and the punctuation. The record builders check their inputs before any key
// stretching; the server builder then runs the device builder and takes over its texts. Nothing
// random enters, so equal inputs give equal words as long as the salt texts and the word list,
// order included, stay unchanged.
std::string deviceNameSalt(int64_t device_id, int64_t version) {
  return Sprintf("harbor-tide-%07lld-%lld", static_cast<long long>(device_id),
                 static_cast<long long>(version));
}

// The prefix differs from the one in deviceNameSalt so that name and fingerprint are separate
// draws; with a shared prefix both would show the same four words.
std::string deviceFingerprintSalt(int64_t device_id, int64_t version) {
  return Sprintf("glider-qx-%07lld-%lld", static_cast<long long>(device_id),
                 static_cast<long long>(version));
}

// Four fingerprint words picked by the first four bytes of the hash over the
// stretched key, the passphrase and the salt.
Result<std::array<std::string, 4>> deviceWords(std::string_view secret, std::string_view passphrase,
                                               const std::string& salt) {
  // Must come before the modulo below, where an empty list would mean a division by zero, and it
  // also spares the costly stretch.
  KVX_RETURN_IF_ERROR(checkIdentityWordlists());
  KVX_ASSIGN_OR_RETURN(SecretBytes h, stretchAndHash(secret, passphrase, salt, salt));
  const auto& fp = wordlists::FingerprintWords();
  std::array<std::string, 4> w;
  // One byte picks each word: byte 200 gives entry 200 of a longer list, but entry 50 of a list of
  // 150.
  for (size_t k = 0; k < w.size(); ++k) w[k] = fp[h.get()[k] % fp.size()];
  return w;
}

Status checkDeviceID(int64_t device_id) {
  // Both bounds are themselves valid IDs.
  if (device_id < kMinDeviceID || device_id > kMaxDeviceID)
    return Fail(
        Sprintf("invalid device ID: %lld (must be %lld-%lld)", static_cast<long long>(device_id),
                static_cast<long long>(kMinDeviceID), static_cast<long long>(kMaxDeviceID)),
        ErrorKind::kInvalidArgument);
  return Ok();
}

}  // namespace

Result<std::string> DeriveDeviceName(std::string_view secret, std::string_view passphrase,
                                     int64_t device_id, int64_t version) {
  KVX_ASSIGN_OR_RETURN(auto w, deviceWords(secret, passphrase, deviceNameSalt(device_id, version)));
  return w[0] + "-" + w[1] + "." + w[2] + "-" + w[3] + ".zorv";
}

Result<std::string> DeriveDeviceFingerprint(std::string_view secret, std::string_view passphrase,
                                            int64_t device_id, int64_t version) {
  KVX_ASSIGN_OR_RETURN(auto w,
                       deviceWords(secret, passphrase, deviceFingerprintSalt(device_id, version)));
  return w[0] + "-" + w[1] + "-" + w[2] + "-" + w[3];
}

Result<Identity> DeriveDeviceIdentity(std::string_view secret, std::string_view passphrase,
                                      int64_t device_id, int64_t version) {
  // The cheap checks go first, as the two derivations below each run Argon2id once.
  KVX_RETURN_IF_ERROR(checkDeviceID(device_id));
  KVX_RETURN_IF_ERROR(ValidateSecret(secret));
  KVX_ASSIGN_OR_RETURN(std::string name, DeriveDeviceName(secret, passphrase, device_id, version));
  KVX_ASSIGN_OR_RETURN(std::string fingerprint,
                       DeriveDeviceFingerprint(secret, passphrase, device_id, version));
  Identity id;
  id.Type = kIdentityTypeDevice;
  id.Index = device_id;
  id.DeviceID = device_id;
  id.DeviceName = std::move(name);
  id.Fingerprint = std::move(fingerprint);
  id.Version = version;
  id.CreatedAt = nowUnixSeconds();
  return id;
}

Result<Identity> DeriveServerIdentity(std::string_view secret, std::string_view passphrase,
                                      std::string_view server_id, int64_t device_id,
                                      int64_t version) {
  // DeriveDeviceIdentity repeats these two checks; making them here reports a bad device ID or
  // secret ahead of an empty server ID.
  KVX_RETURN_IF_ERROR(checkDeviceID(device_id));
  KVX_RETURN_IF_ERROR(ValidateSecret(secret));
  if (server_id.empty()) return Fail("server ID cannot be empty", ErrorKind::kInvalidArgument);
  KVX_ASSIGN_OR_RETURN(Identity device,
                       DeriveDeviceIdentity(secret, passphrase, device_id, version));

  Identity id;
  id.Type = kIdentityTypeServer;
  id.Index = device_id;
  id.DeviceID = device_id;
  // The server ID enters no hash, so servers with the same secret, passphrase, device ID and
  // version share this name and fingerprint.
  id.DeviceName = std::move(device.DeviceName);
  id.Fingerprint = std::move(device.Fingerprint);
  id.Version = version;
  id.ServerID = std::string(server_id);
  id.CreatedAt = nowUnixSeconds();
  return id;
}

}  // namespace kvx::core
