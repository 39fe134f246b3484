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
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/sys.h"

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
      // Refused at once instead of holding the loader for minutes.
      {"huge iterations", [](json::Value& v) { v["iterations"] = 4294967295; },
       "invalid PBKDF2 iteration count: 4294967295"},
      {"one above the ceiling", [](json::Value& v) { v["iterations"] = kMaxPbkdf2Iterations + 1; },
       "invalid PBKDF2 iteration count: 1000001"},
      {"salt Argon2id refuses",
       [](json::Value& v) {
         v["kdf"] = "argon2id";
         v["salt"] = json::Base64Encode(Bytes(3, 1));
       },
       "failed to derive key: "},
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
  // The file's text must be the record alone; white space after it is all
  // a writer may add.
  const std::string record = json::MarshalIndent(good);
  const std::vector<std::pair<std::string, bool>> texts = {
      {"not json", false},
      {record + " x", false},
      {record + record, false},
      {record + "\n", true},
  };
  for (const auto& [text, loads] : texts) {
    SCOPED_TRACE(text);
    writeText(path, text);
    auto loaded = store_.LoadIdentity("f.enc.json", "pw");
    ASSERT_EQ(loaded.has_value(), loads) << (loaded ? "" : loaded.error().message());
    if (!loads) {
      EXPECT_TRUE(loaded.error().message().starts_with("failed to parse encrypted file: "))
          << loaded.error().message();
    }
  }

  auto missing = store_.LoadIdentity("missing.enc.json", "pw");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("failed to read encrypted file: "));
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
}

// The documented ceiling itself is accepted: a file at it decrypts.
TEST_F(IdentityStoreTest, Pbkdf2FileAtTheIterationCeilingLoads) {
  const Bytes salt(16, 3), nonce(12, 4);
  auto key = deriveFileKey(kKdfPbkdf2, kMaxPbkdf2Iterations, "pw", salt);
  ASSERT_TRUE(key) << key.error().message();
  auto sealed = sealGcm(key->get(), nonce, crypto::AsBytes(json::Marshal(ToJson(userIdentity()))));
  ASSERT_TRUE(sealed);
  EncryptedFile f;
  f.Version = 1;
  f.EncryptedData = json::Base64Encode(*sealed);
  f.Salt = json::Base64Encode(salt);
  f.Nonce = json::Base64Encode(nonce);
  f.CreatedAt = "2026-12-15T12:00:00Z";
  f.KDF = "pbkdf2";
  f.Iterations = kMaxPbkdf2Iterations;
  writeText(dir_ / "f.enc.json", json::MarshalIndent(ToJson(f)));
  auto loaded = store_.LoadIdentity("f.enc.json", "pw");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(ToJson(*loaded), ToJson(userIdentity()));
}

// Whatever saves loads again: the largest identity that fits the load limit
// is saved and loads; one Base64 step more is refused before anything is
// written. The file grows by exactly four Base64 characters for every three
// more bytes of plaintext, so one measured save finds the boundary.
TEST_F(IdentityStoreTest, SaveRefusesAnIdentityWhoseFileWouldNotLoad) {
  Identity id = deviceIdentity();
  const size_t base = 700 * 1024;
  id.DeviceName.assign(base, 'a');
  const size_t base_size = fs::file_size(save(id));
  ASSERT_LT(base_size, kMaxStoreFileSize);
  const size_t steps = (kMaxStoreFileSize - base_size) / 4;

  id.DeviceName.assign(base + 3 * steps, 'a');
  const fs::path largest = save(id);
  const size_t largest_size = fs::file_size(largest);
  EXPECT_LE(largest_size, kMaxStoreFileSize);
  EXPECT_GT(largest_size + 4, kMaxStoreFileSize);
  auto loaded = store_.LoadIdentity(largest.filename().string(), "file password");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->DeviceName.size(), base + 3 * steps);

  const std::string before = readText(largest);
  id.DeviceName.assign(base + 3 * (steps + 1), 'a');
  auto refused = store_.SaveIdentity(id, "file password");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::kTooLarge)) << refused.error().message();
  EXPECT_TRUE(refused.error().message().starts_with("identity too large: "));
  // The stored identity is untouched and nothing else was written.
  EXPECT_EQ(readText(largest), before);
  EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{largest.filename()});
}

// File names up to the file system's 255 bytes save and load; the temporary
// file of a save is never what runs out of room.
TEST_F(IdentityStoreTest, NamesUpToTheFileSystemLimitSaveAndLoad) {
  const size_t fixed = std::string_view("server_.enc.json").size();
  for (size_t length : {size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    const Identity id = serverIdentity(std::string(length - fixed, 's'));
    const fs::path path = save(id);
    EXPECT_EQ(path.filename().string().size(), length);
    auto loaded = store_.LoadIdentity(path.filename().string(), "file password");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(ToJson(*loaded), ToJson(id));
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{path.filename()});
    ASSERT_TRUE(store_.DeleteIdentity(path.filename().string()));
  }
  // One byte more fails on the file's own name, never on a temporary one.
  auto too_long = store_.SaveIdentity(serverIdentity(std::string(256 - fixed, 's')), "pw");
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().message().starts_with("failed to write encrypted file: rename "))
      << too_long.error().message();
  EXPECT_EQ(too_long.error().message().find(".tmp-"), std::string::npos);
  EXPECT_TRUE(entriesOf(dir_).empty());
}

// Temporary files nobody holds are what a killed save or delete left: they
// go; one a running save holds (its flock) stays until it is let go, and
// names that are not the store's temporary names are never touched.
TEST_F(IdentityStoreTest, RemoveLeftoversTakesOnlyTemporaryFilesNobodyHolds) {
  // Both forms of temporary name (the longer one is what earlier builds
  // made), and an empty one.
  const std::vector<std::pair<std::string, std::string>> leftovers = {
      {".tmp-Ab12Cd", "leftover secret"},
      {".tmp-user_ann_lee_word-word_zorv_7.enc.json.x1Y2z3", "leftover secret"},
      {".tmp-Em0ty0", ""},
  };
  for (const auto& [name, text] : leftovers) writeText(dir_ / name, text);
  const std::vector<std::string> foreign = {".tmp-x.enc.json", "a.enc.json", "notes.txt",
                                            ".hidden"};
  for (const std::string& name : foreign) writeText(dir_ / name, "keep");
  fs::create_directory(dir_ / ".tmp-dir000");

  // A save at work: a temporary file under its lock, with a second name
  // that shows what the remover wrote into it.
  std::string held_path;
  auto held = createTemporaryFile(dir_.string(), held_path);
  ASSERT_TRUE(held) << held.error().message();
  Fd held_fd(*held);
  ASSERT_TRUE(WriteAll(held_fd.get(), "being written", held_path));
  fs::create_hard_link(held_path, root_ / "held-view");

  auto removed = store_.RemoveLeftovers();
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 3u);
  std::vector<std::string> want = foreign;
  want.push_back(".tmp-dir000");
  want.push_back(fs::path(held_path).filename());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entriesOf(dir_), want);
  EXPECT_EQ(readText(root_ / "held-view"), "being written");

  ASSERT_EQ(held_fd.close(), 0);
  removed = store_.RemoveLeftovers();
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(held_path));
  // Overwritten before it went.
  EXPECT_EQ(readText(root_ / "held-view"), std::string(13, '\0'));

  auto none = IdentityStore{(root_ / "missing").string()}.RemoveLeftovers();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

// A delete takes the leftover copy of a killed save with it.
TEST_F(IdentityStoreTest, DeleteRemovesLeftoverCopiesToo) {
  const fs::path path = save(userIdentity());
  const fs::path leftover = dir_ / ".tmp-Zz9Yy8";
  fs::copy_file(path, leftover);
  fs::create_hard_link(leftover, root_ / "leftover-view");
  ASSERT_TRUE(store_.DeleteIdentity(path.filename().string()));
  EXPECT_TRUE(entriesOf(dir_).empty());
  const std::string view = readText(root_ / "leftover-view");
  EXPECT_EQ(view, std::string(view.size(), '\0'));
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
