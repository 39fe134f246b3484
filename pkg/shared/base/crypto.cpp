/*
 * Turns byte views into digests, MACs, derived keys, Ed25519 public keys and random bytes through
 * OpenSSL, and converts hex by itself. Digest, Hmac and the two SHAKE functions take algorithms
 * fetched on first use and shared by later calls, and they abort the process when OpenSSL fails.
 * Hkdf and the general branch of Pbkdf2 instead describe their inputs in a parameter array that
 * runKdf hands to OpenSSL, and their failures come back as a Result. OpenSSL objects made for one
 * call sit in unique_ptrs, so early returns free them too.
 */
#include "pkg/shared/base/crypto.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "pkg/shared/base/crypto_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::crypto {
namespace {

// Names the digest for the KDF parameter arrays, which select it by string, where hashMd serves
// the calls that take an EVP_MD. The return after the switch covers a value outside the enum.
const char* hashName(Hash h) {
  switch (h) {
    case Hash::kSha256:
      return "SHA256";
    case Hash::kSha512:
      return "SHA512";
    case Hash::kSha3_256:
      return "SHA3-256";
    case Hash::kSha3_512:
      return "SHA3-512";
  }
  return "SHA256";
}

// The algorithm fetched once and kept for the life of the process. A
// digest named by EVP_sha256() and the like is looked up in the provider
// store again on every initialisation, which costs more than hashing a
// short input.
const EVP_MD* fetchOnce(const char* name) {
  // The reference is never released, so callers must keep the result in a static; fetching on each
  // call would leak one reference each time.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    std::fprintf(stderr, "fatal: digest %s unavailable\n", name);
    std::abort();
  }
  return md;
}

// The first call fetches all four digests, whichever is asked for, so a provider without SHA-3
// aborts even a SHA-256 caller. Initialisation of function statics is thread-safe, so concurrent
// first calls fetch each digest once.
const EVP_MD* hashMd(Hash h) {
  static const EVP_MD* const sha256 = fetchOnce("SHA256");
  static const EVP_MD* const sha512 = fetchOnce("SHA512");
  static const EVP_MD* const sha3_256 = fetchOnce("SHA3-256");
  static const EVP_MD* const sha3_512 = fetchOnce("SHA3-512");
  switch (h) {
    case Hash::kSha256:
      return sha256;
    case Hash::kSha512:
      return sha512;
    case Hash::kSha3_256:
      return sha3_256;
    case Hash::kSha3_512:
      return sha3_512;
  }
  return sha256;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Digests and XOFs cannot fail with valid arguments short of memory
// exhaustion; a failure there aborts rather than returning garbage.
[[noreturn]] void cryptoAbort(const char* what) {
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

// params must finish with the end marker, and it holds pointers rather than copies, so the
// caller's buffers and locals have to live until this returns.
Result<Bytes> runKdf(const char* kdf_name, OSSL_PARAM* params, size_t out_len) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, kdf_name, nullptr));
  if (!kdf) return Fail(Sprintf("%s unavailable", kdf_name));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Fail("out of memory");
  Bytes out(out_len);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    // A failed derivation may already have written part of the key.
    Wipe(out);
    return Fail(Sprintf("%s derivation failed", kdf_name));
  }
  return out;
}

// OSSL_PARAM wants non-const pointers even for inputs it only reads.
void* mut(ByteView v) { return const_cast<uint8_t*>(v.data()); }

Bytes shake(const EVP_MD* md, const char* name, ByteView data, size_t out_len) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Bytes out(out_len);
  // With out_len 0 the final step is skipped and the result is an empty vector.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      (out_len > 0 && EVP_DigestFinalXOF(ctx.get(), out.data(), out_len) != 1))
    cryptoAbort(name);
  return out;
}

}  // namespace

Bytes Digest(Hash h, ByteView data) {
  // Sized from the digest itself, 32 bytes for SHA-256 and 64 for SHA-512, so EVP_Digest fills it
  // exactly and len needs no further use.
  Bytes out(static_cast<size_t>(EVP_MD_get_size(hashMd(h))));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, hashMd(h), nullptr) != 1)
    cryptoAbort("digest");
  return out;
}

Bytes Shake256(ByteView data, size_t out_len) {
  static const EVP_MD* const md = fetchOnce("SHAKE256");
  return shake(md, "SHAKE256", data, out_len);
}

Bytes Shake128(ByteView data, size_t out_len) {
  static const EVP_MD* const md = fetchOnce("SHAKE128");
  return shake(md, "SHAKE128", data, out_len);
}

Bytes Hmac(Hash h, ByteView key, ByteView data) {
  // Starts at the largest digest size, 64 bytes, and is cut to the length HMAC reports, for
  // example 32 for SHA-256.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  // An empty view may carry a null pointer. This gives HMAC a valid address, and since the length
  // passed stays 0 the byte is not read.
  static const uint8_t kEmpty = 0;
  const void* k = key.empty() ? &kEmpty : key.data();
  if (HMAC(hashMd(h), k, static_cast<int>(key.size()), data.data(), data.size(), out.data(),
           &len) == nullptr)
    cryptoAbort("HMAC");
  out.resize(len);
  return out;
}

Result<Bytes> Hkdf(Hash h, ByteView ikm, ByteView salt, ByteView info, size_t out_len) {
  const size_t hash_len = static_cast<size_t>(EVP_MD_get_size(hashMd(h)));
  // HKDF numbers its output blocks with one byte, hence 255 at most: with SHA-256, 255 * 32 = 8160
  // bytes pass and 8161 fail.
  if (out_len > 255 * hash_len) return Fail("hkdf: entropy limit reached");
  if (out_len == 0) return Bytes{};
  char* digest = const_cast<char*>(hashName(h));
  // Room for digest, key, salt, info and the end marker. Without a salt n stops at 3 and the last
  // slot stays unused.
  OSSL_PARAM params[5];
  size_t n = 0;
  // A length of 0 makes OpenSSL measure the string with strlen.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  // OpenSSL refuses a key without a buffer; an empty one is a valid HMAC key.
  static const uint8_t kEmptyKey = 0;
  void* key = ikm.empty() ? const_cast<uint8_t*>(&kEmptyKey) : mut(ikm);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, ikm.size());
  // Leaving the parameter out is what selects the default salt.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mut(salt), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mut(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  return runKdf("HKDF", params, out_len);
}

Result<Bytes> Pbkdf2(Hash h, ByteView password, ByteView salt, uint32_t iterations,
                     size_t out_len) {
  // The common case, the terminal proof among others, skips OpenSSL's
  // general KDF machinery.
  if (h == Hash::kSha256 && iterations > 0 && out_len > 0)
    return Pbkdf2Sha256(password, salt, iterations, out_len);
  // Reached by the other hashes, and by SHA-256 with zero iterations or zero output length, which
  // are left to OpenSSL to judge.
  char* digest = const_cast<char*>(hashName(h));
  // The parameter keeps a pointer to a 64-bit value, so the 32-bit count is widened into a local
  // that outlives runKdf.
  uint64_t iter = iterations;
  int no_checks = 1;  // allow short salts and passwords like any RFC 8018 user
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mut(password), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mut(salt), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &no_checks),
      OSSL_PARAM_construct_end()};
  return runKdf("PBKDF2", params, out_len);
}

Result<Bytes> Ed25519PublicKey(ByteView seed) {
  if (seed.size() != 32) return Fail("ed25519 seed must be 32 bytes", ErrorKind::kInvalidArgument);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return Fail("ed25519: cannot make the key");
  Bytes pub(32);
  // Carries the buffer's capacity in and the written length out, so both are checked below.
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    return Fail("ed25519: cannot read the public key");
  return pub;
}

Result<Bytes> RandomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
    return Fail("random source unavailable");
  return out;
}

std::string HexEncode(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(data.size() * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    // The byte 0x3f gives 3 from the shift and 15 from the mask, written as "3f".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view hex) {
  // Returns int so that -1 can mark a bad character apart from the values 0 to 15.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checked first so that each pair read below lies inside the text. An empty text passes and
  // decodes to an empty vector.
  if (hex.size() % 2 != 0) return Fail("invalid hex: odd length", ErrorKind::kInvalidArgument);
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(hex[2 * i]);
    const int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The bytes decoded before the bad character may belong to a key.
      Wipe(out);
      return Fail("invalid hex: bad character", ErrorKind::kInvalidArgument);
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal, and their pointers, possibly null, never reach CRYPTO_memcmp.
  if (a.empty()) return true;
  // CRYPTO_memcmp goes through all bytes instead of stopping at the first difference, which memcmp
  // may do.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kvx::crypto
