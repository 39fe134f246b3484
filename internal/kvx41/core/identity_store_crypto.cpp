// Key derivation and AES-256-GCM of the identity store.

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {
namespace {

// Argon2id parameters of a store key: 1 pass, 64 MiB, 4 lanes.
constexpr crypto::Argon2Params kArgon2Params{1, 65536, 4, kStoreKeySize};

// Frees the context on every early return; OpenSSL also clears the key held in it.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// "<context>: <OpenSSL's reason>", clearing OpenSSL's error queue.
Error sslError(const char* context, const char* step) {
  // Takes the oldest queued error and drops the rest, which could otherwise be reported as the
  // cause of a later, unrelated failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return Error(Sprintf("%s: %s failed%s%s", context, step, reason != nullptr ? ": " : "",
                       reason != nullptr ? reason : ""),
               ErrorKind::kInternal);
}

// GCM cannot tell a wrong key from altered data, so both get this one wording.
Error decryptionFailed(const std::string& cause) {
  return Error("decryption failed (wrong passphrase?): " + cause, ErrorKind::kInvalidArgument);
}

// AES-256 with the key (the "cipher"), then GCM with 12-byte nonces. The
// nonce itself is set by the caller.
Result<CipherCtx> setUpGcm(crypto::ByteView key, int encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(sslError("failed to create cipher", "EVP_CIPHER_CTX_new"));
  // OpenSSL receives only a pointer to the key and would read past the end of a shorter one.
  if (key.size() != kStoreKeySize) {
    return Fail(Sprintf("failed to create cipher: invalid key size %zu", key.size()),
                ErrorKind::kInternal);
  }
  // Chooses the cipher without a key, because the nonce length can only be set on a context that
  // already has its cipher.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1) {
    return std::unexpected(sslError("failed to create cipher", "EVP_CipherInit_ex"));
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kStoreNonceSize),
                          nullptr) != 1) {
    return std::unexpected(sslError("failed to create GCM", "EVP_CTRL_GCM_SET_IVLEN"));
  }
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, encrypt) != 1) {
    return std::unexpected(sslError("failed to create cipher", "EVP_CipherInit_ex"));
  }
  return ctx;
}

}  // namespace

Status checkKdf(std::string_view kdf, int64_t iterations) {
  // The iteration count is not looked at for Argon2id; SaveIdentity passes 0.
  if (kdf == kKdfArgon2id) return Ok();
  if (kdf != kKdfPbkdf2) {
    return Fail("unsupported KDF: " + std::string(kdf), ErrorKind::kInvalidArgument);
  }
  // The count comes from the file. Besides limiting the work, the bound lets deriveFileKey narrow
  // it to 32 bits without loss. Zero is allowed and means the default.
  if (iterations < 0 || iterations > kMaxPbkdf2Iterations) {
    return Fail(
        Sprintf("invalid PBKDF2 iteration count: %lld (a file may ask for 0 to %lld)",
                static_cast<long long>(iterations), static_cast<long long>(kMaxPbkdf2Iterations)),
        ErrorKind::kInvalidArgument);
  }
  return Ok();
}

Result<SecretBytes> deriveFileKey(std::string_view kdf, int64_t iterations,
                                  std::string_view password, crypto::ByteView salt) {
  KVX_RETURN_IF_ERROR(checkKdf(kdf, iterations));
  // After checkKdf only two names are possible, so anything but Argon2id is PBKDF2 here. A count
  // of 0 becomes 100000, while 250000 is used as it stands.
  Result<Bytes> key =
      kdf == kKdfArgon2id
          ? crypto::Argon2id(crypto::AsBytes(password), salt, kArgon2Params)
          : crypto::Pbkdf2(
                crypto::Hash::kSha256, crypto::AsBytes(password), salt,
                static_cast<uint32_t>(iterations == 0 ? kDefaultPbkdf2Iterations : iterations),
                kStoreKeySize);
  if (!key) return FailWrap("failed to derive key", key.error());
  return SecretBytes(std::move(*key));
}

// Returns the ciphertext with the tag appended: 100 bytes of plaintext give 100 + kStoreTagSize
// bytes, the tag starting at offset 100. A nonce must not be used twice with one key; SaveIdentity
// draws a new salt and nonce for each save.
Result<Bytes> sealGcm(crypto::ByteView key, crypto::ByteView nonce, crypto::ByteView plaintext) {
  KVX_ASSIGN_OR_RETURN(CipherCtx ctx, setUpGcm(key, 1));
  // OpenSSL takes lengths as int. Leaving room for the tag keeps the whole output within the
  // INT_MAX that openGcm accepts.
  if (nonce.size() != kStoreNonceSize || plaintext.size() > INT_MAX - kStoreTagSize) {
    return Fail("failed to create GCM: invalid nonce or message size", ErrorKind::kInternal);
  }
  // The null cipher and key keep what setUpGcm installed; only the nonce is added.
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) != 1) {
    return std::unexpected(sslError("failed to create GCM", "EVP_EncryptInit_ex"));
  }
  Bytes out(plaintext.size() + kStoreTagSize);
  int len = 0;
  // With an empty plaintext `len` stays 0 and the output is the tag alone.
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return std::unexpected(sslError("encryption failed", "EVP_EncryptUpdate"));
  }
  int tail = 0;
  // The tag exists only after the final step, so the order of these two calls matters. GCM adds no
  // padding, hence the tag goes right behind the plaintext's length.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kStoreTagSize),
                          out.data() + plaintext.size()) != 1) {
    return std::unexpected(sslError("encryption failed", "EVP_EncryptFinal_ex"));
  }
  return out;
}

// Decrypts into a secret buffer and returns it only after the tag has matched; on any failure the
// caller gets an error and no bytes.
Result<SecretBytes> openGcm(crypto::ByteView key, crypto::ByteView nonce, crypto::ByteView sealed) {
  KVX_ASSIGN_OR_RETURN(CipherCtx ctx, setUpGcm(key, 0));
  if (nonce.size() != kStoreNonceSize) {
    return std::unexpected(decryptionFailed(Sprintf("nonce is %zu bytes, not 12", nonce.size())));
  }
  // Input shorter than a tag must stop here, since the subtraction below would wrap around.
  if (sealed.size() < kStoreTagSize || sealed.size() > INT_MAX) {
    return std::unexpected(decryptionFailed("message authentication failed"));
  }
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) != 1) {
    return std::unexpected(sslError("failed to create GCM", "EVP_DecryptInit_ex"));
  }
  const size_t body = sealed.size() - kStoreTagSize;
  SecretBytes out{Bytes(body)};
  int len = 0;
  if (body > 0 &&
      EVP_DecryptUpdate(ctx.get(), out->data(), &len, sealed.data(), static_cast<int>(body)) != 1) {
    // This error does not quote OpenSSL's reason, so the queue is emptied here to keep the entry
    // out of a later sslError.
    ERR_clear_error();
    return std::unexpected(decryptionFailed("message authentication failed"));
  }
  // The tag is only read by OpenSSL; the interface takes a non-const pointer.
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
  int tail = 0;
  // The expected tag must be set before the final step, which does the comparison. Until that
  // succeeds, the bytes in `out` are unauthenticated.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kStoreTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out->data() + len, &tail) != 1) {
    ERR_clear_error();
    return std::unexpected(decryptionFailed("message authentication failed"));
  }
  return out;
}

}  // namespace kvx::core
