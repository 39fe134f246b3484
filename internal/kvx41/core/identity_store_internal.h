#pragma once
// Pieces of the identity store (directory-private): the file record, the
// file-name rules, the cipher and the file-system steps.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kvx41/core/identity.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/error.h"
#include "pkg/shared/base/fd.h"
#include "pkg/shared/base/json.h"
#include "pkg/shared/base/secret.h"

namespace kvx::core {

// The content of a store file.
struct EncryptedFile {
  int64_t Version = 0;        // written as 1, ignored when loading
  std::string EncryptedData;  // Base64 of ciphertext || 16-byte tag
  std::string Salt;           // Base64 of the key-derivation salt
  std::string Nonce;          // Base64 of the 12-byte GCM nonce
  std::string CreatedAt;      // RFC 3339, local time, whole seconds
  std::string KDF;            // "argon2id" or "pbkdf2"
  int64_t Iterations = 0;     // PBKDF2 only; 0 means the default
};

inline constexpr std::string_view kKdfArgon2id = "argon2id";
inline constexpr std::string_view kKdfPbkdf2 = "pbkdf2";
inline constexpr int64_t kDefaultPbkdf2Iterations = 100000;
// The most PBKDF2 iterations a file may ask for: ten times the default, about
// a second of work. A larger count is taken for a damaged (or hostile) file
// rather than spending minutes of a derivation slot on it.
inline constexpr int64_t kMaxPbkdf2Iterations = 10 * kDefaultPbkdf2Iterations;
// The largest store file that loads. Saving refuses an identity whose file
// would be larger, so everything saved loads again.
inline constexpr size_t kMaxStoreFileSize = size_t{1} << 20;
inline constexpr size_t kStoreSaltSize = 16;
inline constexpr size_t kStoreNonceSize = 12;
inline constexpr size_t kStoreKeySize = 32;
inline constexpr size_t kStoreTagSize = 16;
inline constexpr std::string_view kStoreFileSuffix = ".enc.json";

// Members in field order: "version", "encrypted_data", "salt", "nonce",
// "created_at", "kdf", then "iterations" only when not 0.
json::Value ToJson(const EncryptedFile& f);
// Reads the record: keys match without regard to letter case, unknown keys
// are ignored, absent or null members stay empty. Fails when the value is
// not an object or a member has the wrong type.
Result<EncryptedFile> EncryptedFileFromJson(const json::Value& v);

// "server_<ServerID>.enc.json" for type "server", else
// "user_<UserIdentity with ':' and '.' as '_'>_<Index>.enc.json".
std::string identityFileName(const Identity& id);

// Succeeds when `name` can only mean an entry directly inside the store
// directory: not empty, not ".", and without "/", ".." or a NUL byte.
// Otherwise fails (kind kInvalidArgument) naming the file.
Status checkPlainFileName(std::string_view name);

// The 32-byte file key for `kdf` ("argon2id" or "pbkdf2" with `iterations`,
// 0 meaning 100000). Fails with "unsupported KDF: <kdf>" for any other text,
// with "invalid PBKDF2 iteration count: <n> (...)" for a count below 0 or
// above kMaxPbkdf2Iterations, and with "failed to derive key: <cause>" when
// the derivation itself fails (a salt Argon2id does not accept).
Result<SecretBytes> deriveFileKey(std::string_view kdf, int64_t iterations,
                                  std::string_view password, crypto::ByteView salt);
// Fails like deriveFileKey would for these parameters, without deriving.
Status checkKdf(std::string_view kdf, int64_t iterations);

// AES-256-GCM without associated data; the result is ciphertext || tag.
// Fails with "failed to create cipher: <cause>" or "failed to create GCM:
// <cause>" when OpenSSL cannot set up the key or the nonce.
Result<Bytes> sealGcm(crypto::ByteView key, crypto::ByteView nonce, crypto::ByteView plaintext);
// Opens ciphertext || tag. Fails with "failed to create cipher|GCM: <cause>"
// when OpenSSL cannot set up, and with "decryption failed (wrong
// passphrase?): <cause>" when the nonce is not 12 bytes or the data does not
// authenticate.
Result<SecretBytes> openGcm(crypto::ByteView key, crypto::ByteView nonce, crypto::ByteView sealed);

// File-system steps; a system call's failure reads "<op> <path>: <reason>".

// The names of the entries of `dir` but "." and "..", in the order the
// directory gives them. A failure reads "open|readdirent <dir>: <cause>"
// (kind kNotFound for a missing directory).
Result<std::vector<std::string>> entryNames(const std::string& dir);

// Temporary files of the store are named ".tmp-" and six random characters,
// in the store directory: hidden, never ending in ".enc.json" (so listings
// skip them) and shorter than every store file name, so a name that fits the
// file system always has a temporary name that fits too. While a save writes
// one, or a delete overwrites one, it holds an exclusive flock(2) on it; a
// temporary file nobody holds is a leftover of a process that was killed.
inline constexpr std::string_view kTemporaryPrefix = ".tmp-";
// True for the store's temporary names, including the longer
// ".tmp-<file name>.XXXXXX" form older versions used.
bool isTemporaryName(std::string_view name);
// A new, empty temporary file in `dir` (mode 0600) under an exclusive lock;
// `path` receives its name.
Result<int> createTemporaryFile(const std::string& dir, std::string& path);
// Overwrites and removes every temporary file in `dir` that no process holds
// (see secureDelete), and returns how many went. A missing directory has
// none. Entries it cannot remove are passed over; the first such failure is
// returned after the others were tried.
Result<size_t> removeLeftovers(const std::string& dir);

// Replaces `path` with `data`: a fresh temporary file in the same directory
// (mode 0600 set explicitly, locked while it exists), written, flushed to the
// device, renamed over path, and the directory flushed. The temporary file is
// removed when a step fails. Errors: "failed to set file permissions:
// <cause>" for the mode, "failed to write encrypted file: <cause>" for every
// other step.
Status replaceFileAtomically(const std::string& path, std::string_view data);

// Reads the whole regular file at `path` (symbolic links are not followed)
// and its permission bits (st_mode & 07777), taken from the same open file.
struct ReadFile {
  Bytes data;
  unsigned perm = 0;
};
Result<ReadFile> readStoreFile(const std::string& path);

// The two overwriting passes of secureDelete.
enum class WipePass { kRandom, kZero };
// Called after a pass has been written and flushed, before the next step.
// Used to watch the passes; it must not touch the file.
using WipePassObserver = std::function<void(WipePass)>;

// Overwrites the file at `path` over its whole length with random bytes,
// flushes it to the device, then with zeros, and flushes again; the file is
// left in place. An empty file, and an entry that is not a regular file (a
// symbolic link is not followed), is not opened. The status, open, write,
// flush and close errors are returned unchanged (a missing file fails before
// anything is written); the file is closed on every way out.
Status secureDelete(const std::string& path, const WipePassObserver& observer = {});

// Deletes the store file at `path` so that nothing is overwritten unless the
// file can also be removed: the file is opened for writing (the open's error
// is returned unchanged, kNotFound for a missing file), then moved to a
// locked temporary name, which fails like a removal would ("remove <path>:
// <cause>") while the file is still whole; then it is overwritten as
// secureDelete does and removed. If the overwriting fails, the file stays
// under its temporary name for the next removeLeftovers. An empty file and
// an entry that is not a regular file are removed without overwriting.
Status removeStoreFile(const std::string& path);

}  // namespace kvx::core
