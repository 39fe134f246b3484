#pragma once
// The encrypted identity store: one file per Identity in a directory, each
// holding the AES-256-GCM ciphertext of the identity's JSON text and what is
// needed to derive the key again from a file password (never the password).
//
// Files are named after the identity ("user_<dotted identity>_<index>.enc.json"
// with ":" and "." turned into "_", or "server_<server ID>.enc.json") and only
// ever live directly inside the store directory: a name that holds a "/",
// "..", a NUL byte, or is empty or "." is refused before any file is touched,
// when saving as well as when loading or deleting. Files are written owner-only
// (0600) through a temporary file and a rename, so a crash leaves either the
// old file or the new one; loading refuses files with wider permissions;
// deleting overwrites the file (random bytes, then zeros, each flushed) before
// removing it.
//
// The store keeps no state but its directory; operations on different files
// are independent and there is no locking. Key material and decrypted
// plaintext are wiped on every way out.

#include <string>
#include <string_view>
#include <vector>

#include "internal/kvx41/core/identity.h"
#include "pkg/shared/base/error.h"

namespace kvx::core {

struct IdentityStore {
  std::string BaseDir;

  // Encrypts the identity under a key derived from `password` (Argon2id,
  // 64 MiB, fresh 16-byte salt and 12-byte nonce) and writes it with mode
  // 0600, replacing a file of the same name. Returns BaseDir joined with the
  // file name. Errors: "failed to marshal identity: <cause>", "failed to
  // generate salt: <cause>", "failed to generate nonce: <cause>", "failed to
  // create cipher: <cause>", "failed to create GCM: <cause>", "failed to
  // marshal encrypted file: <cause>", "failed to write encrypted file:
  // <cause>", "failed to set file permissions: <cause>", and the refusal of a
  // file name that would not be a plain name (kind kInvalidArgument).
  Result<std::string> SaveIdentity(const Identity& identity, std::string_view password) const;

  // Reads and decrypts the file `filename` of the store. Errors, in the order
  // they are checked: the refusal of a name that is not a plain name (kind
  // kInvalidArgument, nothing read); "failed to read encrypted file: <cause>"
  // (kind kNotFound for a missing file); "insecure file permissions: <octal
  // bits>" unless the bits are exactly 600; "failed to parse encrypted file:
  // <cause>"; "failed to decode ciphertext|salt|nonce: <cause>"; "unsupported
  // KDF: <kdf>" unless it is exactly "argon2id" or "pbkdf2" (PBKDF2-HMAC-SHA-
  // 256, 100000 iterations when the file gives none); "failed to create
  // cipher|GCM: <cause>"; "decryption failed (wrong passphrase?): <cause>" for
  // a wrong password, altered data or a nonce that is not 12 bytes; "failed to
  // unmarshal identity: <cause>".
  Result<Identity> LoadIdentity(std::string_view filename, std::string_view password) const;

  // Overwrites the file `filename` of the store with random bytes and then
  // zeros (each pass flushed to the device; an empty file is not written)
  // and removes it. Refuses a name that is not a plain name before touching
  // anything; file-system errors are returned as they come (kind kNotFound
  // for a missing file, in which case nothing is written).
  Status DeleteIdentity(std::string_view filename) const;

  // Names of the entries of BaseDir that end in ".enc.json", in ascending
  // byte order; empty for an empty directory. Entries are not filtered by
  // kind. A directory that cannot be read gives the system's error.
  Result<std::vector<std::string>> ListIdentities() const;
};

// A store on `dir`, creating it and its missing parents with mode 0700
// (subject to the umask); an existing directory is left as it is. Fails with
// "failed to create store directory: <cause>".
Result<IdentityStore> NewIdentityStore(std::string_view dir);

}  // namespace kvx::core
