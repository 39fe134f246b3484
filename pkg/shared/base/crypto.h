#pragma once
// Thin wrappers over OpenSSL 3, and Argon2id of our own. All functions are thread-safe
// and keep no state. Inputs are byte views; outputs are fresh vectors owned by
// the caller (wipe them with kvx::Wipe when they hold key material).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"
#include "pkg/shared/base/secret.h"

namespace kvx::crypto {

using ByteView = std::span<const uint8_t>;

// Views the bytes of a text without copying.
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

enum class Hash { kSha256, kSha512, kSha3_256, kSha3_512 };

// Digest of data with the given hash. Never fails.
Bytes Digest(Hash h, ByteView data);
inline Bytes Sha256(ByteView d) { return Digest(Hash::kSha256, d); }
inline Bytes Sha512(ByteView d) { return Digest(Hash::kSha512, d); }
inline Bytes Sha3_256(ByteView d) { return Digest(Hash::kSha3_256, d); }
inline Bytes Sha3_512(ByteView d) { return Digest(Hash::kSha3_512, d); }

// First out_len bytes of SHAKE256 (no customisation) over data.
Bytes Shake256(ByteView data, size_t out_len);
// First out_len bytes of SHAKE128 (no customisation) over data.
Bytes Shake128(ByteView data, size_t out_len);

// HMAC of data under key with the given hash.
Bytes Hmac(Hash h, ByteView key, ByteView data);

// HKDF (RFC 5869) extract-then-expand. An empty salt means the RFC's default
// (hash-length zero bytes). Fails with "hkdf: entropy limit reached" when
// out_len exceeds 255 times the hash length.
Result<Bytes> Hkdf(Hash h, ByteView ikm, ByteView salt, ByteView info, size_t out_len);

// PBKDF2 (RFC 8018) with HMAC over the given hash.
Result<Bytes> Pbkdf2(Hash h, ByteView password, ByteView salt, uint32_t iterations, size_t out_len);

struct Argon2Params {
  uint32_t passes;
  uint32_t memory_kib;
  uint32_t lanes;  // run in parallel on the process's lane threads
  size_t out_len;
};

// Argon2id, version 0x13, no secret value and no associated data; the same
// output as libargon2. Input limits are libargon2's; failures read
// "argon2id: <libargon2's message>" (for example "argon2id: Salt is too
// short", "argon2id: Memory allocation error"), or Argon2idSelfCheck's error.
Result<Bytes> Argon2id(ByteView password, ByteView salt, const Argon2Params& p);

// Ed25519 (RFC 8032) public key (32 bytes) of a 32-byte private seed. Fails
// with "ed25519 seed must be 32 bytes" or when OpenSSL cannot make the key.
Result<Bytes> Ed25519PublicKey(ByteView seed);

// Known-answer check of Argon2id's block compression on every code path the
// processor has, run once per process; every call returns that first
// result. Argon2id refuses to run after a failure. The error reads
// "argon2id: <path> core gives wrong results".
Status Argon2idSelfCheck();

// Fills a fresh buffer from the system's cryptographically secure random source.
Result<Bytes> RandomBytes(size_t n);

// Lower-case hexadecimal, high nibble first.
std::string HexEncode(ByteView data);
// Accepts either letter case; fails on odd length or a non-hex character.
Result<Bytes> HexDecode(std::string_view hex);

// Compares two byte strings in time that depends only on their lengths.
bool ConstantTimeEqual(ByteView a, ByteView b);

}  // namespace kvx::crypto
