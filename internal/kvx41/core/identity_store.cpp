// The encrypted identity store: save, load, delete and list.

#include "internal/kvx41/core/identity_store.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/sys.h"
#include "pkg/shared/base/time_text.h"

namespace kvx::core {
namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Fails (kind kTooLarge) when the file of `file` with a sealed plaintext of
// `plaintext_size` bytes would be larger than a load accepts. Every member
// but the ciphertext is known, and the ciphertext's Base64 text has a known
// length and needs no escaping, so the size is exact.
Status checkFileSize(const EncryptedFile& file, size_t plaintext_size) {
  const size_t sealed = plaintext_size + kStoreTagSize;
  EncryptedFile sized = file;
  sized.EncryptedData.assign((sealed + 2) / 3 * 4, 'A');
  const size_t size = json::MarshalIndent(ToJson(sized)).size();
  if (size <= kMaxStoreFileSize) return Ok();
  return Fail(Sprintf("identity too large: its file would be %zu bytes, more than the %zu a load "
                      "accepts",
                      size, kMaxStoreFileSize),
              ErrorKind::kTooLarge);
}

// The identity inside a decrypted plaintext. Parsed straight from the
// buffer, and the parsed tree's texts wiped afterwards.
Result<Identity> identityFromPlaintext(const Bytes& plaintext) {
  auto tree = json::Parse(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!tree) return Fail("failed to unmarshal identity: invalid JSON");
  Result<Identity> id = IdentityFromJson(*tree);
  json::WipeTexts(*tree);
  if (!id) return FailWrap("failed to unmarshal identity", id.error());
  return id;
}

}  // namespace

Result<IdentityStore> NewIdentityStore(std::string_view dir) {
  IdentityStore store{std::string(dir)};
  if (auto st = MakeDirs(store.BaseDir, 0700); !st) {
    return FailWrap("failed to create store directory", st.error());
  }
  return store;
}

Result<std::string> IdentityStore::SaveIdentity(const Identity& identity,
                                                std::string_view password) const {
  // The name and the size are checked first, so a refused identity costs no
  // key derivation.
  const std::string name = identityFileName(identity);
  KVX_RETURN_IF_ERROR(checkPlainFileName(name));

  json::Value tree = ToJson(identity);
  const SecretString plaintext(json::MarshalIndent(tree));
  json::WipeTexts(tree);

  auto salt = crypto::RandomBytes(kStoreSaltSize);
  if (!salt) return FailWrap("failed to generate salt", salt.error());
  auto nonce = crypto::RandomBytes(kStoreNonceSize);
  if (!nonce) return FailWrap("failed to generate nonce", nonce.error());

  EncryptedFile file;
  file.Version = 1;
  file.Salt = json::Base64Encode(*salt);
  file.Nonce = json::Base64Encode(*nonce);
  file.CreatedAt = Rfc3339Local(std::chrono::system_clock::now());
  file.KDF = std::string(kKdfArgon2id);
  KVX_RETURN_IF_ERROR(checkFileSize(file, plaintext.get().size()));

  auto key = deriveFileKey(kKdfArgon2id, 0, password, *salt);
  if (!key) return std::unexpected(key.error());
  KVX_ASSIGN_OR_RETURN(Bytes sealed, sealGcm(key->get(), *nonce, crypto::AsBytes(plaintext.get())));
  file.EncryptedData = json::Base64Encode(sealed);

  const std::string path = joinPath(BaseDir, name);
  KVX_RETURN_IF_ERROR(replaceFileAtomically(path, json::MarshalIndent(ToJson(file))));
  return path;
}

Result<Identity> IdentityStore::LoadIdentity(std::string_view filename,
                                             std::string_view password) const {
  KVX_RETURN_IF_ERROR(checkPlainFileName(filename));
  const std::string path = joinPath(BaseDir, filename);

  auto read = readStoreFile(path);
  if (!read) return FailWrap("failed to read encrypted file", read.error());
  if (read->perm != 0600) {
    return Fail(Sprintf("insecure file permissions: %o", read->perm), ErrorKind::kPermissionDenied);
  }

  // A store file is the record and nothing else: text after it means the
  // file is not what the store wrote.
  auto parsed = json::ParseWhole(
      std::string_view(reinterpret_cast<const char*>(read->data.data()), read->data.size()));
  if (!parsed) return FailWrap("failed to parse encrypted file", parsed.error());
  auto file = EncryptedFileFromJson(*parsed);
  if (!file) return FailWrap("failed to parse encrypted file", file.error());

  auto sealed = json::Base64Decode(file->EncryptedData);
  if (!sealed) return FailWrap("failed to decode ciphertext", sealed.error());
  auto salt = json::Base64Decode(file->Salt);
  if (!salt) return FailWrap("failed to decode salt", salt.error());
  auto nonce = json::Base64Decode(file->Nonce);
  if (!nonce) return FailWrap("failed to decode nonce", nonce.error());

  KVX_ASSIGN_OR_RETURN(SecretBytes key,
                       deriveFileKey(file->KDF, file->Iterations, password, *salt));
  KVX_ASSIGN_OR_RETURN(SecretBytes plaintext, openGcm(key.get(), *nonce, *sealed));
  return identityFromPlaintext(plaintext.get());
}

Status IdentityStore::DeleteIdentity(std::string_view filename) const {
  KVX_RETURN_IF_ERROR(checkPlainFileName(filename));
  // A copy a killed save left behind goes first: when it cannot go, the
  // identity itself is still untouched.
  KVX_RETURN_IF_ERROR(removeLeftovers(BaseDir));
  return removeStoreFile(joinPath(BaseDir, filename));
}

Result<size_t> IdentityStore::RemoveLeftovers() const { return removeLeftovers(BaseDir); }

Result<std::vector<std::string>> IdentityStore::ListIdentities() const {
  KVX_ASSIGN_OR_RETURN(std::vector<std::string> entries, entryNames(BaseDir));
  std::vector<std::string> names;
  for (std::string& name : entries) {
    if (name.ends_with(kStoreFileSuffix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kvx::core
