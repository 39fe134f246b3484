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
// old file or the new one; loading refuses files with wider permissions and
// files larger than 1 MiB, and saving refuses an identity whose file would be
// larger, so what is saved loads again; deleting overwrites the file (random
// bytes, then zeros, each flushed) before removing it, once the file has been
// shown removable. Temporary files a killed process left behind are removed by
// RemoveLeftovers and by every delete.
//
// The store keeps no state but its directory; operations on different files
// are independent and there is no locking. Key material and decrypted
// plaintext are wiped on every way out.

#include <cstddef>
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
  // derive key: <cause>", "failed to write encrypted file: <cause>", "failed
  // to set file permissions: <cause>", the refusal of a file name that would
  // not be a plain name (kind kInvalidArgument), and "identity too large: ..."
  // (kind kTooLarge) when the file would be larger than a load accepts; both
  // refusals come before any key derivation or writing.
  Result<std::string> SaveIdentity(const Identity& identity, std::string_view password) const;

  // Reads and decrypts the file `filename` of the store. Errors, in the order
  // they are checked: the refusal of a name that is not a plain name (kind
  // kInvalidArgument, nothing read); "failed to read encrypted file: <cause>"
  // (kind kNotFound for a missing file; also for a file larger than 1 MiB);
  // "insecure file permissions: <octal bits>" unless the bits are exactly
  // 600; "failed to parse encrypted file: <cause>" (also for text after the
  // JSON value); "failed to decode ciphertext|salt|nonce: <cause>";
  // "unsupported KDF: <kdf>" unless it is exactly "argon2id" or "pbkdf2"
  // (PBKDF2-HMAC-SHA-256, 100000 iterations when the file gives none);
  // "invalid PBKDF2 iteration count: <n> (...)" for a count below 0 or above
  // 1000000, ten times the default, refused before any work is spent on it;
  // "failed to derive key: <cause>" (a salt Argon2id does not accept);
  // "failed to create cipher|GCM: <cause>"; "decryption failed (wrong
  // passphrase?): <cause>" for a wrong password, altered data or a nonce that
  // is not 12 bytes; "failed to unmarshal identity: <cause>".
  Result<Identity> LoadIdentity(std::string_view filename, std::string_view password) const;

  // Overwrites the file `filename` of the store with random bytes and then
  // zeros (each pass flushed to the device; an empty file is not written)
  // and removes it, together with any leftover temporary file (which goes
  // first). Refuses a name that is not a plain name before touching
  // anything. Nothing is overwritten unless the file can be opened for
  // writing and moved away, which fails where a removal would ("remove
  // <path>: <cause>", a directory that cannot be changed for one).
  // File-system errors are returned as they come (kind kNotFound for a
  // missing file, in which case nothing is written).
  Status DeleteIdentity(std::string_view filename) const;

  // Overwrites and removes the temporary files in BaseDir that no running
  // save or delete holds: what a killed process left behind. Returns how
  // many went; a missing directory has none. A file that cannot go does not
  // stop the others; the first such failure is returned.
  Result<size_t> RemoveLeftovers() const;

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
