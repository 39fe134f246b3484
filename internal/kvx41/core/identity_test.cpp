/*
 * Pins the results of the identity derivations and the JSON form of their records. Fixed secrets
 * and mnemonics go through the derivations, and the names, fingerprints and error texts that come
 * back are compared with literals, so a changed salt or hash shows up as a different word. The
 * fixture loads the wordlists before the tests run, because the derivations pick their words from
 * them. Creation times come from the clock and are held to a window instead. The JSON tests start
 * from hand-built records or literal texts.
 */
#include "internal/kvx41/core/identity.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

const std::vector<std::string> kAbandon9(9, "abandon");

class IdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(wordlists::InitWordlists()); }
};

// Must be called after the derivation: now is read here, so a fresh timestamp lies at or before it
// unless the clock is set back, and the lower bound leaves 60 seconds for slow key stretching.
// With now at 1700000100, values from 1700000040 to 1700000100 pass.
void expectRecent(int64_t created_at) {
  // The same clock as the derivation: std::time may read a coarser clock that
  // lags a second behind just after the second turns.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LE(created_at, now);
  EXPECT_GE(created_at, now - 60);
}

// Nine times "abandon": the user form below 1000 (negative indexes included,
// as "|-1" is hashed), the device form from 1000 on.
TEST_F(IdentityTest, FromMnemonicUserAndDeviceForms) {
  // In the user form, fingerprint is the first two of the five words in full_fp, and user_identity
  // joins the lower-cased names to it. In the device form it is the first four of six, and
  // user_identity holds the names alone before .zorv.
  struct Case {
    int64_t index;
    std::string first, last, user_identity, fingerprint, full_fp;
  };
  // Row one takes its names by position, so it also depends on the order of the lists. Positions
  // 8443 and 693 lie beyond 255, the highest a single hash byte could reach, unlike the names
  // derived from a secret.
  const auto& first = wordlists::FirstnameWords();
  const auto& last = wordlists::LastnameWords();
  const std::vector<Case> cases = {
      {1, first[8443], last[693], "vakiaz.bamori:ethics-guitar.zorv", "ethics-guitar",
       "ethics-guitar-occur-notice-hand"},
      {999, "Birdie", "Sauheri", "birdie.sauheri:dress-aware.zorv", "dress-aware",
       "dress-aware-wage-room-caution"},
      {0, "Rouso", "Lanustebe", "rouso.lanustebe:improve-document.zorv", "improve-document",
       "improve-document-arm-enable-lake"},
      {-1, "Leihe", "Celiskor", "leihe.celiskor:promote-river.zorv", "promote-river",
       "promote-river-loyal-bean-cotton"},
      {1000, "rose-grace", "cream-advance", "rose-grace.cream-advance.zorv",
       "security-pen-badge-minimum", "security-pen-badge-minimum-dentist-suspect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto id = DeriveIdentityFromMnemonic(kAbandon9, c.index, kModeKvx41);
    // A failed result has no value to read, so the test stops here instead of dereferencing it in
    // the checks below.
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->IdentityIndex, c.index);
    EXPECT_EQ(id->FirstName, c.first);
    EXPECT_EQ(id->LastName, c.last);
    EXPECT_EQ(id->FullName, c.first + "." + c.last);
    EXPECT_EQ(id->UserIdentity, c.user_identity);
    EXPECT_EQ(id->Fingerprint, c.fingerprint);
    EXPECT_EQ(id->FullFP, c.full_fp);
    EXPECT_EQ(id->Mode, kModeKvx41);
    expectRecent(id->CreatedAt);
  }
}

TEST_F(IdentityTest, FromMnemonicUsesWordsAsGivenAndTheCallersMode) {
  const auto lower = DeriveIdentityFromMnemonic(kAbandon9, 1, kModeKvx41);
  const auto upper =
      DeriveIdentityFromMnemonic(std::vector<std::string>(9, "ABANDON"), 1, kModeKvx41);
  ASSERT_TRUE(lower);
  ASSERT_TRUE(upper);
  EXPECT_NE(upper->UserIdentity, lower->UserIdentity);
  EXPECT_NE(upper->FullFP, lower->FullFP);

  // The mode is recorded but not mixed in: the same words and index give the same user identity
  // under either mode.
  const auto bip = DeriveIdentityFromMnemonic(kAbandon9, 1, kModeBip39);
  ASSERT_TRUE(bip);
  EXPECT_EQ(bip->Mode, "bip39");
  EXPECT_EQ(bip->UserIdentity, lower->UserIdentity);
}

TEST_F(IdentityTest, FromMnemonicRefusesOtherWordCounts) {
  for (size_t n : {0, 8, 10}) {
    auto id = DeriveIdentityFromMnemonic(std::vector<std::string>(n, "abandon"), 1, kModeKvx41);
    ASSERT_FALSE(id) << n;
    EXPECT_EQ(id.error().message(), "identity mnemonic must be exactly 9 words");
  }
}

// Argument checks come first, in the order range, secret, server ID; all of
// these fail before any key stretching.
TEST_F(IdentityTest, SecretDerivationsCheckArgumentsInOrder) {
  const std::string kShort = "abc1234";  // 7 bytes
  const std::string kDigits = "12345678";
  const std::string kGood = "secretpass";
  const std::string kUserRange0 = "invalid user index: 0 (must be 1-999)";
  const std::string kUserRange1000 = "invalid user index: 1000 (must be 1-999)";
  const std::string kTooShort = "secret must be at least 8 characters";
  const std::string kNumbers = "secret cannot be numbers only - please include letters or symbols";
  const std::string kDev999 = "invalid device ID: 999 (must be 1000-9999999)";
  const std::string kDevBig = "invalid device ID: 10000000 (must be 1000-9999999)";
  const std::string kNoServer = "server ID cannot be empty";

  struct Case {
    const char* what;
    Error err;
  };
  // An unexpected success becomes a text that matches none of the expected messages, so it fails
  // the comparison instead of asking a successful result for its error. The lambda is generic
  // because the derivations return different result types.
  auto err = [](const auto& r) { return r ? Error("<ok>") : r.error(); };
  // Several rows carry more than one bad argument, and the message shows which check ran first:
  // the 7-byte secret with index 0 reports the index, but with device ID 9999999, which is in
  // range, it reports the secret. The server row with 999 breaks three rules and still names the
  // device ID.
  const std::vector<Case> cases = {
      {kUserRange0.c_str(), err(DeriveUserIdentity(kShort, "", 0, 1))},
      {kUserRange1000.c_str(), err(DeriveUserIdentity(kShort, "", 1000, 1))},
      {kUserRange1000.c_str(), err(DeriveZORVIdentity(kShort, "", 1000, kModeKvx41))},
      {kTooShort.c_str(), err(DeriveUserIdentity(kShort, "passphrase", 1, 1))},
      {kNumbers.c_str(), err(DeriveZORVIdentity(kDigits, "", 999, kModeKvx41))},
      {kDev999.c_str(), err(DeriveDeviceIdentity(kShort, "", 999, 1))},
      {kDevBig.c_str(), err(DeriveDeviceIdentity(kShort, "", 10000000, 1))},
      {kTooShort.c_str(), err(DeriveDeviceIdentity(kShort, "", 9999999, 1))},
      {kDev999.c_str(), err(DeriveServerIdentity(kShort, "", "", 999, 1))},
      {kTooShort.c_str(), err(DeriveServerIdentity(kShort, "", "", 1000, 1))},
      {kNoServer.c_str(), err(DeriveServerIdentity(kGood, "", "", 1000, 1))},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].err.message(), cases[i].what) << "case " << i;
}

// Expected values computed independently of this code:
//   printf %s "secretpasspepper" | argon2 "kelp-001-1" -id -t 1 -m 16 -p 4 -l 64 -r
// gives K; then in Python
//   h = hashlib.sha3_512(K + b"pepper" + b"kelp-001-1").digest()
//   first = firstname[h[0] % 9000], last = lastname[h[1] % 9000]
// and the same with salt "lanternmoss-001-1" and suffix b"fp-1-1" for the
// fingerprint words fingerprint[h[0] % 2048], fingerprint[h[1] % 2048].
TEST_F(IdentityTest, UserIdentityFromSecretMatchesIndependentComputation) {
  // In the command above, -m 16 stands for 2^16 = 65536 KiB, the memory_kib of kIdentityArgon2,
  // and -l 64 for its out_len. Changing those parameters or a salt changes the hash bytes and with
  // them the expected words.
  auto id = DeriveUserIdentity("secretpass", "pepper", 1, 1);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Type, "user");
  EXPECT_EQ(id->Index, 1);
  EXPECT_EQ(id->Version, 1);
  EXPECT_EQ(id->FirstName, "Aekeafa");
  EXPECT_EQ(id->LastName, "Afauko");
  EXPECT_EQ(id->Fingerprint, "alley-brush");
  // Unlike the mnemonic form, the names keep their capitals.
  EXPECT_EQ(id->UserIdentity, "Aekeafa.Afauko:alley-brush.zorv");
  EXPECT_EQ(id->DeviceID, 0);
  EXPECT_TRUE(id->DeviceName.empty());
  EXPECT_TRUE(id->ServerID.empty());
  expectRecent(id->CreatedAt);

  // This form takes no version and uses 1 itself, so it has to agree with the record above.
  auto zorv = DeriveZORVIdentity("secretpass", "pepper", 1, kModeBip39);
  ASSERT_TRUE(zorv) << zorv.error().message();
  EXPECT_EQ(zorv->IdentityIndex, 1);
  EXPECT_EQ(zorv->FullName, "Aekeafa.Afauko");
  EXPECT_EQ(zorv->UserIdentity, id->UserIdentity);
  EXPECT_EQ(zorv->Fingerprint, "alley-brush");
  EXPECT_EQ(zorv->FullFP, "alley-brush");
  EXPECT_EQ(zorv->Mode, kModeBip39);
}

// As above with the device salts and version 2:
//   printf %s "secretpasspepper" | argon2 "harbor-tide-0001000-2" -id -t 1 -m 16 -p 4 -l 64 -r
//   h = hashlib.sha3_512(K + b"pepper" + b"harbor-tide-0001000-2").digest()
//   words fingerprint[h[k] % 2048] for k = 0..3; likewise "glider-qx-0001000-2".
TEST_F(IdentityTest, ServerIdentityCarriesTheDeviceIdentity) {
  // Both salts print the device ID with seven digits, 0001000 for 1000, the width of the largest
  // accepted ID, 9999999.
  auto id = DeriveServerIdentity("secretpass", "pepper", "srv-7", 1000, 2);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->Type, "server");
  EXPECT_EQ(id->Index, 1000);
  EXPECT_EQ(id->DeviceID, 1000);
  EXPECT_EQ(id->DeviceName, "apart-artefact.about-blanket.zorv");
  EXPECT_EQ(id->Fingerprint, "acoustic-abandon-alarm-amused");
  EXPECT_EQ(id->Version, 2);
  EXPECT_EQ(id->ServerID, "srv-7");
  EXPECT_TRUE(id->FirstName.empty());
  EXPECT_TRUE(id->UserIdentity.empty());
  EXPECT_TRUE(id->DilithiumPublicKey.empty());
  expectRecent(id->CreatedAt);
}

TEST_F(IdentityTest, FingerprintHash) {
  EXPECT_EQ(GetIdentityFingerprintHash(""), "a7ffc6f8bf1ed76651c14756a061d662");
  EXPECT_EQ(GetIdentityFingerprintHash("ethics-guitar"), "be3a215826e951ad0d0d6c4a460ff89c");
}

// Leaves the device, server and key fields unset so that the JSON test can show them missing; the
// fixed creation time keeps the text comparable.
Identity sampleUser() {
  Identity id;
  id.Type = "user";
  id.Index = 3;
  id.Fingerprint = "alley-brush";
  id.Version = 1;
  id.FirstName = "Aekeafa";
  id.LastName = "Afauko";
  id.UserIdentity = "Aekeafa.Afauko:alley-brush.zorv";
  id.CreatedAt = 1700000000;
  return id;
}

Identity sampleServer() {
  Identity id;
  id.Type = "server";
  id.Index = 1000;
  id.DeviceID = 1000;
  id.DeviceName = "apart-artefact.about-blanket.zorv";
  id.Fingerprint = "acoustic-abandon-alarm-amused";
  id.Version = 2;
  id.ServerID = "srv-7";
  // The two keys cover the special cases of base64: the five bytes end in a group of two, 250 and
  // 251, giving +vs= with one padding sign, and the single byte 255 gives /w== with two. Both +
  // and / appear, so a URL-safe alphabet would fail.
  id.DilithiumPublicKey = {0, 1, 2, 250, 251};
  id.Ed25519PublicKey = {0xff};
  id.CreatedAt = 1700000001;
  return id;
}

TEST_F(IdentityTest, IdentityJsonOmitsEmptyMembersAndKeepsFieldOrder) {
  // The comparison is on the whole text, so the order of the members counts. DeviceID is 0 here
  // and leaves no device_id member, just as the empty strings and keys leave none.
  EXPECT_EQ(json::Marshal(ToJson(sampleUser())),
            R"({"type":"user","index":3,"fingerprint":"alley-brush","version":1,)"
            R"("first_name":"Aekeafa","last_name":"Afauko",)"
            R"("user_identity":"Aekeafa.Afauko:alley-brush.zorv","created_at":1700000000})");
  EXPECT_EQ(json::Marshal(ToJson(sampleServer())),
            R"({"type":"server","index":1000,"device_id":1000,)"
            R"("device_name":"apart-artefact.about-blanket.zorv",)"
            R"("fingerprint":"acoustic-abandon-alarm-amused","version":2,"server_id":"srv-7",)"
            R"("dilithium_public":"AAEC+vs=","ed25519_public":"/w==","created_at":1700000001})");
}

TEST_F(IdentityTest, ZorvIdentityJsonFieldOrder) {
  ZORVIdentity z;
  z.IdentityIndex = 1;
  z.FirstName = "Vakiaz";
  z.LastName = "Bamori";
  z.FullName = "Vakiaz.Bamori";
  z.UserIdentity = "vakiaz.bamori:ethics-guitar.zorv";
  z.Fingerprint = "ethics-guitar";
  z.FullFP = "ethics-guitar-occur-notice-hand";
  z.Mode = "kvx41";
  z.CreatedAt = 5;
  EXPECT_EQ(json::Marshal(ToJson(z)),
            R"({"identity_index":1,"first_name":"Vakiaz","last_name":"Bamori",)"
            R"("full_name":"Vakiaz.Bamori","user_identity":"vakiaz.bamori:ethics-guitar.zorv",)"
            R"("fingerprint":"ethics-guitar","full_fp":"ethics-guitar-occur-notice-hand",)"
            R"("mode":"kvx41","created_at":5})");
}

// Comparing the JSON covers the fields that ToJson writes and prints both records on a mismatch. A
// field that ToJson leaves out would go unnoticed here, apart from the two keys, which are also
// compared as raw bytes.
void expectSameIdentity(const Identity& a, const Identity& b) {
  EXPECT_EQ(json::Marshal(ToJson(a)), json::Marshal(ToJson(b)));
  EXPECT_EQ(a.DilithiumPublicKey, b.DilithiumPublicKey);
  EXPECT_EQ(a.Ed25519PublicKey, b.Ed25519PublicKey);
}

TEST_F(IdentityTest, IdentityFromJsonRoundTripsAndToleratesKeyCase) {
  for (const Identity& want : {sampleUser(), sampleServer()}) {
    auto got = IdentityFromJson(ToJson(want));
    ASSERT_TRUE(got) << got.error().message();
    expectSameIdentity(*got, want);
  }
  // Keys match whatever their case, a null counts as an absent member, and the unknown extra is
  // ignored: the result has to equal sampleServer, whose first name is empty.
  auto parsed = json::Parse(
      R"({"TYPE":"server","Index":1000,"Device_ID":1000,"device_name":"apart-artefact.about-blanket.zorv",)"
      R"("fingerprint":"acoustic-abandon-alarm-amused","version":2,"Server_Id":"srv-7","first_name":null,)"
      R"("DILITHIUM_PUBLIC":"AAEC+vs=","ed25519_public":"/w==","created_at":1700000001,"extra":[1]})");
  ASSERT_TRUE(parsed);
  auto got = IdentityFromJson(*parsed);
  ASSERT_TRUE(got) << got.error().message();
  expectSameIdentity(*got, sampleServer());
}

TEST_F(IdentityTest, IdentityFromJsonRefusesMalformedRecords) {
  // These texts are well-formed JSON, so the parse has to succeed and the refusal has to come from
  // IdentityFromJson, for a wrong outer type, wrong member types or bad base64.
  for (const char* text : {
           R"(["user"])",
           R"({"index":"3"})",
           R"({"type":7})",
           R"({"dilithium_public":"not base64!"})",
           R"({"ed25519_public":[1,2]})",
       }) {
    auto parsed = json::Parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_FALSE(IdentityFromJson(*parsed)) << text;
  }
}

}  // namespace
}  // namespace kvx::core
