#include "internal/kvx41/core/identity_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/core/identity_store_internal.h"

namespace kvx::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDecryptionFailed = "decryption failed (wrong passphrase?): ";

Identity userIdentity() {
  Identity id;
  id.Type = "user";
  id.Index = 7;
  id.Fingerprint = "word-word";
  id.Version = 1;
  id.FirstName = "Ann";
  id.LastName = "Lee";
  id.UserIdentity = "ann.lee:word-word.zorv";
  id.CreatedAt = 1765800000;
  return id;
}

Identity deviceIdentity() {
  Identity id;
  id.Type = "device";
  id.Index = 1000;
  id.DeviceID = 1000;
  id.DeviceName = "rose-grace.cream-advance.zorv";
  id.Fingerprint = "security-pen-badge-minimum";
  id.Version = 2;
  id.CreatedAt = 1765800001;
  return id;
}

Identity serverIdentity(std::string server_id = "murn-01") {
  Identity id;
  id.Type = "server";
  id.Index = 4242;
  id.DeviceID = 4242;
  id.DeviceName = "a-b.c-d.zorv";
  id.Fingerprint = "a-b-c-d";
  id.Version = 1;
  id.ServerID = std::move(server_id);
  id.DilithiumPublicKey = Bytes(2592, 0x5a);
  id.Ed25519PublicKey = Bytes(32, 0x00);
  id.CreatedAt = 1765800002;
  return id;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const fs::path& p, std::string_view text, fs::perms mode = fs::perms(0600)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, mode);
}

unsigned permOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> entriesOf(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class IdentityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kvx-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    auto store = NewIdentityStore((root_ / "identities").string());
    ASSERT_TRUE(store) << store.error().message();
    store_ = *store;
    dir_ = store_.BaseDir;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Saves and returns the file's path, failing the test on an error.
  fs::path save(const Identity& id, std::string_view password = "file password") {
    auto path = store_.SaveIdentity(id, password);
    EXPECT_TRUE(path) << path.error().message();
    return path ? fs::path(*path) : fs::path();
  }

  // The saved file's record, with `edit` applied, written back with 0600.
  void rewrite(const fs::path& p, const std::function<void(json::Value&)>& edit) {
    auto v = json::Parse(readText(p));
    ASSERT_TRUE(v);
    edit(*v);
    writeText(p, json::MarshalIndent(*v));
  }

  fs::path root_;
  fs::path dir_;
  IdentityStore store_;
};

// Each kind of identity comes back whole under its own file name.
TEST_F(IdentityStoreTest, RoundTripsUserDeviceAndServerIdentities) {
  struct Case {
    Identity id;
    std::string file;
  };
  const std::vector<Case> cases = {
      {userIdentity(), "user_ann_lee_word-word_zorv_7.enc.json"},
      {deviceIdentity(), "user__1000.enc.json"},
      {serverIdentity(), "server_murn-01.enc.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = save(c.id, "pässword");
    EXPECT_EQ(path, dir_ / c.file);
    EXPECT_EQ(permOf(path), 0600u);

    auto loaded = store_.LoadIdentity(c.file, "pässword");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(ToJson(*loaded), ToJson(c.id));
  }
  EXPECT_EQ(entriesOf(dir_),
            (std::vector<std::string>{"server_murn-01.enc.json", "user__1000.enc.json",
                                      "user_ann_lee_word-word_zorv_7.enc.json"}));
}

// The file is the record indented by two spaces, six members in order, no
// line feed at the end; each save draws a fresh salt and nonce.
TEST_F(IdentityStoreTest, WritesTheRecordWithFreshSaltAndNonce) {
  const fs::path path = save(userIdentity());
  const std::string first = readText(path);
  EXPECT_NE(first.back(), '\n');
  const std::regex shape(
      "\\{\n"
      "  \"version\": 1,\n"
      "  \"encrypted_data\": \"[A-Za-z0-9+/]+=*\",\n"
      "  \"salt\": \"[A-Za-z0-9+/]{22}==\",\n"
      "  \"nonce\": \"[A-Za-z0-9+/]{16}\",\n"
      "  \"created_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\",\n"
      "  \"kdf\": \"argon2id\"\n"
      "\\}");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;

  save(userIdentity());
  const auto a = json::Parse(first);
  const auto b = json::Parse(readText(path));
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["salt"], (*b)["salt"]);
  EXPECT_NE((*a)["nonce"], (*b)["nonce"]);
  // Nothing but the one file: the temporary file of each write is gone.
  EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{path.filename()});
}

TEST_F(IdentityStoreTest, SaveOverAWiderFileLeavesItOwnerOnly) {
  const fs::path path = dir_ / "user_ann_lee_word-word_zorv_7.enc.json";
  writeText(path, "old content", fs::perms(0644));
  save(userIdentity());
  EXPECT_EQ(permOf(path), 0600u);
  EXPECT_TRUE(store_.LoadIdentity(path.filename().string(), "file password"));
}

TEST_F(IdentityStoreTest, WrongPasswordOrOneChangedBitFailsToDecrypt) {
  const fs::path path = save(serverIdentity(), "pässword");
  auto wrong = store_.LoadIdentity(path.filename().string(), "passwörd");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            std::string(kDecryptionFailed) + "message authentication failed");

  rewrite(path, [](json::Value& v) {
    auto sealed = json::Base64Decode(v["encrypted_data"].get<std::string>());
    ASSERT_TRUE(sealed);
    (*sealed)[sealed->size() / 2] ^= 0x01;
    v["encrypted_data"] = json::Base64Encode(*sealed);
  });
  auto loaded = store_.LoadIdentity(path.filename().string(), "pässword");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            std::string(kDecryptionFailed) + "message authentication failed");
}

TEST_F(IdentityStoreTest, RefusesFilesWithOtherPermissionsThanOwnerReadWrite) {
  const fs::path path = save(userIdentity());
  for (unsigned mode : {0644u, 0640u, 0400u, 0700u, 04600u}) {
    SCOPED_TRACE(mode);
    fs::permissions(path, fs::perms(mode));
    auto loaded = store_.LoadIdentity(path.filename().string(), "file password");
    ASSERT_FALSE(loaded);
    std::ostringstream want;
    want << "insecure file permissions: " << std::oct << mode;
    EXPECT_EQ(loaded.error().message(), want.str());
  }
}

// Damaged or foreign files fail with the message of the first fault found,
// in the order the file is read, parsed, decoded, keyed and decrypted.
TEST_F(IdentityStoreTest, DamagedFilesFailWithTheFirstFault) {
  // A valid PBKDF2 file with a cheap iteration count to mutate from.
  const Bytes salt(16, 1), nonce(12, 2);
  auto key = deriveFileKey(kKdfPbkdf2, 1, "pw", salt);
  ASSERT_TRUE(key);
  auto sealIt = [&](std::string_view text) {
    auto sealed = sealGcm(key->get(), nonce, crypto::AsBytes(text));
    EXPECT_TRUE(sealed);
    return json::Base64Encode(*sealed);
  };
  json::Value good = json::Value::object();
  good["version"] = 1;
  good["encrypted_data"] = sealIt(json::Marshal(ToJson(userIdentity())));
  good["salt"] = json::Base64Encode(salt);
  good["nonce"] = json::Base64Encode(nonce);
  good["created_at"] = "2026-12-15T12:00:00Z";
  good["kdf"] = "pbkdf2";
  good["iterations"] = 1;

  struct Case {
    std::string name;
    std::function<void(json::Value&)> edit;
    std::string want;  // message prefix
  };
  const std::vector<Case> cases = {
      {"valid", [](json::Value&) {}, ""},
      {"kdf key in other case",
       [](json::Value& v) {
         v.erase("kdf");
         v["KDF"] = "pbkdf2";
       },
       ""},
      {"wrong member type", [](json::Value& v) { v["kdf"] = 1; },
       "failed to parse encrypted file: "},
      {"bad ciphertext and salt",
       [](json::Value& v) {
         v["encrypted_data"] = "%%";
         v["salt"] = "%%";
       },
       "failed to decode ciphertext: "},
      {"bad salt and nonce",
       [](json::Value& v) {
         v["salt"] = "A";
         v["nonce"] = "A";
       },
       "failed to decode salt: "},
      {"bad nonce", [](json::Value& v) { v["nonce"] = "AAA"; }, "failed to decode nonce: "},
      {"scrypt", [](json::Value& v) { v["kdf"] = "scrypt"; }, "unsupported KDF: scrypt"},
      {"Argon2id", [](json::Value& v) { v["kdf"] = "Argon2id"; }, "unsupported KDF: Argon2id"},
      {"no kdf", [](json::Value& v) { v.erase("kdf"); }, "unsupported KDF: "},
      {"negative iterations", [](json::Value& v) { v["iterations"] = -1; },
       "invalid PBKDF2 iteration count: -1"},
      {"other iteration count", [](json::Value& v) { v["iterations"] = 2; },
       std::string(kDecryptionFailed)},
      {"11-byte nonce", [](json::Value& v) { v["nonce"] = json::Base64Encode(Bytes(11, 2)); },
       std::string(kDecryptionFailed)},
      {"short ciphertext", [](json::Value& v) { v["encrypted_data"] = "AAAA"; },
       std::string(kDecryptionFailed)},
      {"plaintext not an identity", [&](json::Value& v) { v["encrypted_data"] = sealIt("[1]"); },
       "failed to unmarshal identity: "},
      {"plaintext not JSON", [&](json::Value& v) { v["encrypted_data"] = sealIt("{"); },
       "failed to unmarshal identity: "},
  };
  const fs::path path = dir_ / "f.enc.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value v = good;
    c.edit(v);
    writeText(path, json::MarshalIndent(v));
    auto loaded = store_.LoadIdentity("f.enc.json", "pw");
    if (c.want.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(ToJson(*loaded), ToJson(userIdentity()));
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(loaded.error().message().starts_with(c.want)) << loaded.error().message();
    }
  }
  writeText(path, "not json");
  auto loaded = store_.LoadIdentity("f.enc.json", "pw");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message().starts_with("failed to parse encrypted file: "));

  auto missing = store_.LoadIdentity("missing.enc.json", "pw");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("failed to read encrypted file: "));
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
}

// A name that could mean anything but a file directly inside the store is
// refused before any file is read, written or removed.
TEST_F(IdentityStoreTest, NamesOutsideTheStoreAreRefusedBeforeAnyFileIsTouched) {
  const fs::path outside = root_ / "other.enc.json";
  writeText(outside, "outside");
  fs::create_directory(dir_ / "a");
  writeText(dir_ / "a" / "b.enc.json", "nested");

  const std::vector<std::string> names = {"../other.enc.json",
                                          "a/b.enc.json",
                                          "..",
                                          ".",
                                          "",
                                          "x..y.enc.json",
                                          (root_ / "other.enc.json").string(),
                                          std::string("other.enc.json\0x", 16)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto loaded = store_.LoadIdentity(name, "pw");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().Is(ErrorKind::kInvalidArgument)) << loaded.error().message();
    auto deleted = store_.DeleteIdentity(name);
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().Is(ErrorKind::kInvalidArgument)) << deleted.error().message();
  }
  for (const std::string& server_id :
       std::vector<std::string>{"../x", "a/b", "..", std::string("x\0", 2)}) {
    SCOPED_TRACE(server_id);
    auto saved = store_.SaveIdentity(serverIdentity(server_id), "pw");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(ErrorKind::kInvalidArgument)) << saved.error().message();
  }
  EXPECT_EQ(readText(outside), "outside");
  EXPECT_EQ(readText(dir_ / "a" / "b.enc.json"), "nested");
  EXPECT_EQ(entriesOf(root_), (std::vector<std::string>{"identities", "other.enc.json"}));
  EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"a"});
}

// Random bytes, then zeros, each pass over the whole length and flushed,
// before the file is removed.
TEST_F(IdentityStoreTest, SecureDeleteOverwritesRandomThenZeroBeforeRemoval) {
  const size_t size = 100 * 1024 + 3;  // more than one write chunk
  const std::string original(size, '\xa5');
  const fs::path path = dir_ / "x.enc.json";
  writeText(path, original);

  std::vector<WipePass> passes;
  std::vector<std::string> seen;
  ASSERT_TRUE(secureDelete(path.string(), [&](WipePass p) {
    passes.push_back(p);
    seen.push_back(readText(path));
  }));
  ASSERT_EQ(passes, (std::vector<WipePass>{WipePass::kRandom, WipePass::kZero}));
  ASSERT_EQ(seen[0].size(), size);
  // Random data: no long run of the old byte and not yet zeros.
  EXPECT_EQ(seen[0].find(std::string(8, '\xa5')), std::string::npos);
  EXPECT_EQ(seen[0].find(std::string(8, '\0')), std::string::npos);
  EXPECT_EQ(seen[1], std::string(size, '\0'));
  EXPECT_TRUE(fs::exists(path));

  // Through DeleteIdentity: a second link to the file sees the zeros the
  // removed name left behind.
  writeText(path, original);
  const fs::path link = root_ / "link";
  fs::create_hard_link(path, link);
  ASSERT_TRUE(store_.DeleteIdentity("x.enc.json"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(readText(link), std::string(size, '\0'));
}

TEST_F(IdentityStoreTest, DeleteOfEmptyMissingAndLinkedEntries) {
  // An empty file: no pass runs, and the file is removed.
  const fs::path empty = dir_ / "empty.enc.json";
  writeText(empty, "");
  int calls = 0;
  ASSERT_TRUE(secureDelete(empty.string(), [&](WipePass) { ++calls; }));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(store_.DeleteIdentity("empty.enc.json"));
  EXPECT_FALSE(fs::exists(empty));

  // A missing file: a not-found error, and nothing created.
  auto missing = store_.DeleteIdentity("missing.enc.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound)) << missing.error().message();
  EXPECT_TRUE(entriesOf(dir_).empty());

  // A symbolic link: the link goes, its target outside is never written.
  const fs::path target = root_ / "target";
  writeText(target, "keep me");
  fs::create_symlink(target, dir_ / "link.enc.json");
  ASSERT_TRUE(store_.DeleteIdentity("link.enc.json"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.enc.json"));
  EXPECT_EQ(readText(target), "keep me");
}

TEST_F(IdentityStoreTest, ListsStoreFilesInNameOrder) {
  auto none = store_.ListIdentities();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  for (const char* name : {"c.enc.json", "b.txt", "a.enc.json", "x.enc.json.bak"}) {
    writeText(dir_ / name, "{}");
  }
  fs::create_directory(dir_ / "d.enc.json");
  auto names = store_.ListIdentities();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a.enc.json", "c.enc.json", "d.enc.json"}));

  auto gone = IdentityStore{(root_ / "gone").string()}.ListIdentities();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrorKind::kNotFound));
}

TEST_F(IdentityStoreTest, NewStoreCreatesMissingDirectoriesOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  auto nested = NewIdentityStore((root_ / "p" / "q" / "r").string());
  ::umask(old_mask);
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(permOf(root_ / "p"), 0700u);
  EXPECT_EQ(permOf(root_ / "p" / "q" / "r"), 0700u);

  fs::permissions(dir_, fs::perms(0755));
  ASSERT_TRUE(NewIdentityStore(dir_.string()));
  EXPECT_EQ(permOf(dir_), 0755u);

  writeText(root_ / "file", "x");
  auto blocked = NewIdentityStore((root_ / "file").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("failed to create store directory: "));
}

}  // namespace
}  // namespace kvx::core
