// Proof-based names and fingerprints: one HKDF-SHA3-256 each.
#include "internal/kvx41/core/proof_identity.h"

#include <optional>
#include <string_view>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// Each label goes into HKDF as info for one derivation only, so the same proof yields unrelated
// bytes for each result. Changing a character of a label changes every name derived with it.
constexpr std::string_view kDeviceFingerprintInfo = "kvx41-device-fingerprint";
constexpr std::string_view kDeviceNameInfo = "kvx41-device-name";
constexpr std::string_view kUserFingerprintInfo = "kvx41-user-fingerprint";
constexpr std::string_view kUserNameInfo = "kvx41-user-name";
// Version 1 of the secret-based salts.
constexpr long long kProofVersion = 1;

// First 32 bytes of HKDF-SHA3-256 over the proof; empty when HKDF fails.
std::optional<SecretBytes> proofBytes(std::span<const uint8_t> proof, const std::string& salt,
                                      std::string_view info) {
  // The proof is the input keying material. One request for 32 bytes covers the callers, which
  // read at most the first four.
  auto r = crypto::Hkdf(crypto::Hash::kSha3_256, proof, crypto::AsBytes(salt),
                        crypto::AsBytes(info), 32);
  if (!r) return std::nullopt;
  return SecretBytes(std::move(*r));
}

// The list must not be empty, because a remainder by zero is undefined; callers test for that
// first. With a list of 100 words, byte 250 picks index 50.
std::string word(const std::vector<std::string>& list, uint8_t position) {
  return list[position % list.size()];
}

}  // namespace

std::string DeriveDeviceFingerprintFromProof(std::span<const uint8_t> proof, int64_t device_id) {
  // Device 1000 gives the salt "glider-qx-0001000-1". The width is a minimum, so longer IDs keep
  // all their digits.
  const auto r = proofBytes(
      proof, Sprintf("glider-qx-%07lld-%lld", static_cast<long long>(device_id), kProofVersion),
      kDeviceFingerprintInfo);
  // A failed HKDF is reported before an empty list, so this placeholder wins when both happen.
  if (!r) return "error-deriving-fingerprint";
  const auto& fp = wordlists::FingerprintWords();
  if (fp.empty()) return "wordlist-not-loaded";
  const Bytes& b = r->get();
  return word(fp, b[0]) + "-" + word(fp, b[1]) + "-" + word(fp, b[2]) + "-" + word(fp, b[3]);
}

std::string DeriveDeviceNameFromProof(std::span<const uint8_t> proof, int64_t device_id) {
  const auto r = proofBytes(
      proof, Sprintf("harbor-tide-%07lld-%lld", static_cast<long long>(device_id), kProofVersion),
      kDeviceNameInfo);
  if (!r) return "error.zorv";
  const auto& fp = wordlists::FingerprintWords();
  if (fp.empty()) return "wordlist-not-loaded.zorv";
  const Bytes& b = r->get();
  return word(fp, b[0]) + "-" + word(fp, b[1]) + "." + word(fp, b[2]) + "-" + word(fp, b[3]) +
         ".zorv";
}

std::string DeriveUserFingerprintFromProof(std::span<const uint8_t> proof, int64_t user_index) {
  // User indexes are padded to three digits, not seven: index 7 gives "lanternmoss-007-1".
  const auto r = proofBytes(
      proof, Sprintf("lanternmoss-%03lld-%lld", static_cast<long long>(user_index), kProofVersion),
      kUserFingerprintInfo);
  if (!r) return "error";
  const auto& fp = wordlists::FingerprintWords();
  if (fp.empty()) return "wordlist-not-loaded";
  const Bytes& b = r->get();
  return word(fp, b[0]) + "-" + word(fp, b[1]);
}

ProofUserName DeriveUserNameFromProof(std::span<const uint8_t> proof, int64_t user_index) {
  const auto r = proofBytes(
      proof, Sprintf("kelp-%03lld-%lld", static_cast<long long>(user_index), kProofVersion),
      kUserNameInfo);
  const auto& first = wordlists::FirstnameWords();
  const auto& last = wordlists::LastnameWords();
  // One test covers all three failures and must come before the result is dereferenced or a list
  // is indexed. Either list being empty replaces both names.
  if (!r || first.empty() || last.empty()) return {"Error", "User"};
  const Bytes& b = r->get();
  // Each byte is reduced by the length of its own list, so the two lists may differ in size.
  return {word(first, b[0]), word(last, b[1])};
}

}  // namespace kvx::core
