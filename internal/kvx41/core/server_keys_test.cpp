/*
 * Checks the server key derivation against fixed values, its refusal of wrong proof lengths and
 * the lines it logs. The fixture loads the word lists and supplies one counting proof, from which
 * the known-value and log tests start. Large keys are compared by their SHA-256 and short secrets
 * directly in hex.
 */
#include "internal/kvx41/core/server_keys.h"

#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

// The lists are loaded once for the whole suite, before its first test, because key derivation is
// refused when the word-list guard fails.
class ServerKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists()); }

  // Bytes 0 to 31, the same proof as in the first row of the proof identity test. Device 1000 must
  // therefore show the same fingerprint and name in both tests.
  static Bytes CountingProof() {
    Bytes p(32);
    std::iota(p.begin(), p.end(), 0);
    return p;
  }
};

// Keeps the expected values of the 4864-byte and 2592-byte Dilithium keys down to 64 characters
// each.
std::string sha256Hex(const Bytes& b) { return crypto::HexEncode(crypto::Sha256(b)); }

// Fixed forever: these bytes are what every server registered with this
// proof and device ID owns. The server ID, the HKDF outputs and the names
// were computed with Python's hashlib and hmac (the device ID hashed as
// "1000", each HKDF info "0001000"); the Dilithium public key by a plain
// computation independent of ours.
TEST_F(ServerKeysTest, KnownKeyMaterial) {
  struct Case {
    int64_t device_id;
    const char* server_id;
    const char* fingerprint;
    const char* device_name;
    const char* dilithium_private_sha256;
    const char* dilithium_public_sha256;
    const char* ed25519_seed;
    const char* pepper;
    const char* mnemonic_seed;
  };
  // Both rows use the same proof and differ by one in the device ID, yet every expected value
  // differs.
  const Case cases[] = {
      {1000, "a33b57a9de129ff09ad0bc2b01cd003e", "borrow-boring-audit-arrow",
       "bus-bean.apple-base.zorv",
       "3b07f78ffcd4e0b5cbafa19b83acd708afa7e040ada2032a1f547ef83ca801fc",
       "42abc1aaa365dac9e91c71b4d73232a64339ac1d126f2ebfbc6d83ca6c05d74c",
       "17385890c3a963814507d7396ed4ba9285d4ed220e971bf3aefdf732042541c9",
       "a53206de252594c1f5a0fae056284002fbc4c44f0443480733518b0af9056671",
       "b10c6858a951f4b9c158778a8aa2acd7ee4d1c154962199c6c540343c354de8f"},
      {1001, "a068368ca66e565d389b789a3e707872", "awake-blur-always-banana",
       "bronze-access.assist-behave.zorv",
       "fd35be2bb021afa3eab3339029215c36585e58bc440bac0c4f7c673796427b51",
       "e5a44550e9c46493ae788da906296ab20e7d30af9d187f4d3d878d029a84afa6",
       "e958b0fee1b335bfb098b29918503a6680ed535579882a30abd4154dfd2587da",
       "2827c90eaaafb9d837eaff85cc799cd395934bf2149b45520c5a117d3412cd31",
       "477786bd5df7ef3514df726cbd33b16d6e10e696c924d463c601f0591e15ba8f"},
  };
  const Bytes proof = CountingProof();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_id);
    EXPECT_EQ(DeriveServerIDFromProof(proof, c.device_id), c.server_id);
    // The text passed is deliberately not the derived server ID, which shows that it is copied
    // into the result without being compared.
    auto k = DeriveServerKeysFromProof(proof, "any server id", c.device_id);
    ASSERT_TRUE(k) << k.error().message();
    EXPECT_EQ(k->ServerID, "any server id");
    EXPECT_EQ(k->Fingerprint, c.fingerprint);
    EXPECT_EQ(k->DeviceName, c.device_name);

    // These sizes are asserted, not just expected, because the iterator arithmetic below would run
    // past the end of a shorter buffer.
    ASSERT_EQ(k->DilithiumPrivate->size(), 4864u);
    ASSERT_EQ(k->DilithiumPublic.size(), 2592u);
    EXPECT_EQ(sha256Hex(k->DilithiumPrivate.get()), c.dilithium_private_sha256);
    EXPECT_EQ(sha256Hex(k->DilithiumPublic), c.dilithium_public_sha256);
    // Both Dilithium keys start with the same 32 bytes, rho, so this ties the public key to its
    // private key.
    EXPECT_TRUE(std::equal(k->DilithiumPublic.begin(), k->DilithiumPublic.begin() + 32,
                           k->DilithiumPrivate->begin()));

    ASSERT_EQ(k->Ed25519Private->size(), 64u);
    // Splits the private key at byte 32. The seed must reproduce the public key by itself, and the
    // tail must be equal to it.
    const Bytes seed(k->Ed25519Private->begin(), k->Ed25519Private->begin() + 32);
    const Bytes tail(k->Ed25519Private->begin() + 32, k->Ed25519Private->end());
    EXPECT_EQ(crypto::HexEncode(seed), c.ed25519_seed);
    EXPECT_EQ(k->Ed25519Public, *crypto::Ed25519PublicKey(seed));
    EXPECT_EQ(tail, k->Ed25519Public);

    EXPECT_EQ(crypto::HexEncode(k->Pepper.get()), c.pepper);
    EXPECT_EQ(k->MasterMnemonic.get(), c.mnemonic_seed);

    // A second derivation gives the same bytes.
    auto again = DeriveServerKeysFromProof(proof, "any server id", c.device_id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->DilithiumPublic, k->DilithiumPublic);
    EXPECT_EQ(again->Ed25519Private.get(), k->Ed25519Private.get());
  }
}

TEST_F(ServerKeysTest, ProofMustBe32Bytes) {
  // Covers the empty proof, the lengths on either side of 32, and double the length. The fill
  // value 7 has no effect, since the length is checked first.
  for (size_t size : {0, 31, 33, 64}) {
    auto k = DeriveServerKeysFromProof(Bytes(size, 7), "id", 1000);
    ASSERT_FALSE(k) << size;
    EXPECT_EQ(k.error().message(), "proof must be 32 bytes");
  }
}

TEST_F(ServerKeysTest, LogsFingerprintAndDeviceName) {
  testing::internal::CaptureStderr();
  auto k = DeriveServerKeysFromProof(CountingProof(), "id", 1000);
  // Ends the capture before the first assertion, so a failure cannot leave stderr redirected for
  // later tests.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(k);
  EXPECT_NE(err.find(" 🔍 Derived server authentication material for device 0001000\n"),
            std::string::npos)
      << err;
  // The leading space is the separator in front of the message, followed by the three spaces the
  // message itself begins with.
  EXPECT_NE(err.find(" "
                     "   Auth Fingerprint: borrow-boring-audit-arrow (for this session only)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" "
                     "   Auth Device Name: bus-bean.apple-base.zorv (for this session only)\n"),
            std::string::npos)
      << err;
  // Nothing secret goes to the log.
  EXPECT_EQ(err.find(crypto::HexEncode(k->Pepper.get())), std::string::npos);
  EXPECT_EQ(err.find(k->MasterMnemonic.get()), std::string::npos);
}

}  // namespace
}  // namespace kvx::core
