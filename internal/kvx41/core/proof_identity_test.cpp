/*
 * Pins the four proof-based derivations to fixed words, so that a change to a salt, a label, the
 * byte order or the word lists shows up as a failure. A single table drives the test: each row
 * holds one proof and the results expected for a few IDs.
 */
#include "internal/kvx41/core/proof_identity.h"

#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// The expected names were computed with Python's hmac and hashlib
// (HKDF-SHA3-256 written out) from the word-list files.
TEST(ProofIdentity, KnownValues) {
  // Without loaded lists the functions would return their placeholders, so the test stops here if
  // loading fails.
  ASSERT_TRUE(wordlists::InitWordlists());
  Bytes counting(32);
  std::iota(counting.begin(), counting.end(), 0);
  struct Case {
    const char* name;
    Bytes proof;
    const char* device_fingerprint_1000;
    const char* device_name_1000;
    const char* device_fingerprint_7;
    const char* device_name_7;
    const char* user_fingerprint_7;
    const char* first_7;
    const char* last_7;
    const char* user_fingerprint_1;
  };
  // The empty proof shows that length is not checked at this level. IDs 7 and 1000 exercise the
  // zero padding: 7 becomes "0000007" for a device and "007" for a user.
  const Case cases[] = {
      {"bytes 0 to 31", counting, "borrow-boring-audit-arrow", "bus-bean.apple-base.zorv",
       "alien-benefit-analyst-breeze", "alien-audit.awake-bracket.zorv", "broken-antique", "Adochi",
       "Agriaka", "author-bronze"},
      {"empty proof",
       {},
       "bird-assume-arch-aunt",
       "bonus-beach.achieve-blame.zorv",
       "announce-busy-brave-arrow",
       "border-answer.bomb-any.zorv",
       "bounce-aware",
       "Aeleko",
       "Aihouceni",
       "burst-assault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeriveDeviceFingerprintFromProof(c.proof, 1000), c.device_fingerprint_1000);
    EXPECT_EQ(DeriveDeviceNameFromProof(c.proof, 1000), c.device_name_1000);
    EXPECT_EQ(DeriveDeviceFingerprintFromProof(c.proof, 7), c.device_fingerprint_7);
    EXPECT_EQ(DeriveDeviceNameFromProof(c.proof, 7), c.device_name_7);
    EXPECT_EQ(DeriveUserFingerprintFromProof(c.proof, 7), c.user_fingerprint_7);
    const ProofUserName name = DeriveUserNameFromProof(c.proof, 7);
    EXPECT_EQ(name.FirstName, c.first_7);
    EXPECT_EQ(name.LastName, c.last_7);
    EXPECT_EQ(DeriveUserFingerprintFromProof(c.proof, 1), c.user_fingerprint_1);
  }
}

}  // namespace
}  // namespace kvx::core
