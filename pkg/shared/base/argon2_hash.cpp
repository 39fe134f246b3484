// The hashing around Argon2's memory: H0 over all inputs and the
// variable-length hash H' that makes the first blocks and the tag.
//
// BLAKE2b comes from OpenSSL wherever the digest is 64 bytes long. OpenSSL
// 3.0 cannot shorten BLAKE2b's digest (the length is part of the hash's
// parameter block, not a truncation), so shorter digests — a 32-byte tag,
// the last piece of a long one — come from libsodium's BLAKE2b.

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <openssl/evp.h>

#include "pkg/shared/base/argon2_internal.h"

namespace kvx::crypto::argon2 {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

[[noreturn]] void hashAbort() {
  std::fprintf(stderr, "fatal: BLAKE2b failed\n");
  std::abort();
}

void le32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// BLAKE2b with an out.size()-byte digest (1 to 64) of the pieces in order.
void blake2b(std::span<uint8_t> out, std::initializer_list<ByteView> pieces) {
  if (out.size() == 64) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) hashAbort();
    for (ByteView p : pieces)
      if (!p.empty() && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) hashAbort();
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != 64) hashAbort();
    return;
  }
  crypto_generichash_blake2b_state st;
  if (crypto_generichash_blake2b_init(&st, nullptr, 0, out.size()) != 0) hashAbort();
  for (ByteView p : pieces)
    if (!p.empty() && crypto_generichash_blake2b_update(&st, p.data(), p.size()) != 0) hashAbort();
  if (crypto_generichash_blake2b_final(&st, out.data(), out.size()) != 0) hashAbort();
  Wipe(&st, sizeof st);
}

}  // namespace

void InitialHash(const Inputs& in, uint8_t out[64]) {
  uint8_t head[24], lens[4][4];
  le32(head, in.lanes);
  le32(head + 4, in.out_len);
  le32(head + 8, in.memory_kib);
  le32(head + 12, in.passes);
  le32(head + 16, kVersion);
  le32(head + 20, kTypeId);
  le32(lens[0], in.password.size());
  le32(lens[1], in.salt.size());
  le32(lens[2], in.secret.size());
  le32(lens[3], in.ad.size());
  blake2b({out, 64}, {ByteView(head), ByteView(lens[0]), in.password, ByteView(lens[1]), in.salt,
                      ByteView(lens[2]), in.secret, ByteView(lens[3]), in.ad});
}

void LongHash(std::span<uint8_t> out, ByteView in) {
  uint8_t len[4];
  le32(len, out.size());
  if (out.size() <= 64) {
    blake2b(out, {ByteView(len), in});
    return;
  }
  // 32-byte pieces of a chain of 64-byte digests; the last digest is as long
  // as what remains.
  const size_t r = (out.size() + 31) / 32 - 2;
  uint8_t v[64];
  blake2b(v, {ByteView(len), in});
  std::memcpy(out.data(), v, 32);
  for (size_t i = 1; i < r; ++i) {
    uint8_t w[64];
    blake2b(w, {ByteView(v)});
    std::memcpy(v, w, 64);
    Wipe(w, sizeof w);
    std::memcpy(out.data() + 32 * i, v, 32);
  }
  blake2b(out.subspan(32 * r), {ByteView(v)});
  Wipe(v, sizeof v);
}

}  // namespace kvx::crypto::argon2
