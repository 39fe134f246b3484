// PBKDF2-HMAC-SHA-256 as cheap as SHA-256 allows: the key's inner and outer
// HMAC states are computed once, and each iteration after the first runs
// exactly two SHA-256 compressions (OpenSSL's, through SHA256_Transform) on
// one pre-padded block, where a general HMAC would copy contexts, buffer
// input and pad on every call.

#include <algorithm>
#include <cstring>

#include <openssl/sha.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pkg/shared/base/crypto_internal.h"

// The low-level SHA-256 functions are deprecated in OpenSSL 3 in favour of
// EVP, whose per-call overhead is what this file avoids.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kvx::crypto {
namespace {

constexpr size_t kDigest = 32;
constexpr size_t kBlock = 64;

void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

#if defined(__SSE2__)
// Byte order of each 32-bit lane reversed (SSE2 only: no byte shuffle).
__m128i byteSwap32x4(__m128i v) {
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, 0xB1);
  return _mm_shufflehi_epi16(v, 0xB1);
}

__m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Iterations 2..n of one output block: block holds U1 and sum its words.
// Every value moves in 16-byte halves, so the compression's 16-byte loads
// of the block and the chaining value are forwarded from our 16-byte stores;
// bytes or words stored one at a time make each of those loads wait for the
// stores to reach the cache, which costs about as much as the copying.
void iterateRest(const SHA256_CTX& inner, const SHA256_CTX& outer, uint32_t iterations,
                 SHA256_CTX& ctx, uint8_t* block, uint32_t* sum) {
  const __m128i in_lo = load(inner.h), in_hi = load(inner.h + 4);
  const __m128i out_lo = load(outer.h), out_hi = load(outer.h + 4);
  __m128i sum_lo = load(sum), sum_hi = load(sum + 4);
  for (uint32_t i = 1; i < iterations; ++i) {
    store(ctx.h, in_lo);
    store(ctx.h + 4, in_hi);
    SHA256_Transform(&ctx, block);
    store(block, byteSwap32x4(load(ctx.h)));
    store(block + 16, byteSwap32x4(load(ctx.h + 4)));
    store(ctx.h, out_lo);
    store(ctx.h + 4, out_hi);
    SHA256_Transform(&ctx, block);
    const __m128i lo = load(ctx.h), hi = load(ctx.h + 4);
    store(block, byteSwap32x4(lo));
    store(block + 16, byteSwap32x4(hi));
    sum_lo = _mm_xor_si128(sum_lo, lo);
    sum_hi = _mm_xor_si128(sum_hi, hi);
  }
  store(sum, sum_lo);
  store(sum + 4, sum_hi);
}
#else
void iterateRest(const SHA256_CTX& inner, const SHA256_CTX& outer, uint32_t iterations,
                 SHA256_CTX& ctx, uint8_t* block, uint32_t* sum) {
  for (uint32_t i = 1; i < iterations; ++i) {
    std::memcpy(ctx.h, inner.h, sizeof ctx.h);
    SHA256_Transform(&ctx, block);
    for (size_t k = 0; k < 8; ++k) storeBe32(block + 4 * k, ctx.h[k]);
    std::memcpy(ctx.h, outer.h, sizeof ctx.h);
    SHA256_Transform(&ctx, block);
    for (size_t k = 0; k < 8; ++k) {
      storeBe32(block + 4 * k, ctx.h[k]);
      sum[k] ^= ctx.h[k];
    }
  }
}
#endif

// The state after one compression of the key XOR pad.
SHA256_CTX keyedState(const uint8_t (&key)[kBlock], uint8_t pad) {
  uint8_t block[kBlock];
  for (size_t i = 0; i < kBlock; ++i) block[i] = key[i] ^ pad;
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, block, sizeof block);
  Wipe(block, sizeof block);
  return ctx;
}

}  // namespace

Bytes Pbkdf2Sha256(ByteView password, ByteView salt, uint32_t iterations, size_t out_len) {
  uint8_t key[kBlock] = {};
  if (password.size() > kBlock) {
    SHA256(password.data(), password.size(), key);
  } else if (!password.empty()) {
    std::memcpy(key, password.data(), password.size());
  }
  SHA256_CTX inner = keyedState(key, 0x36);
  SHA256_CTX outer = keyedState(key, 0x5c);
  Wipe(key, sizeof key);

  Bytes out(out_len);
  // One digest-sized message after a full key block: the padding and the
  // length (96 bytes = 768 bits) never change.
  uint8_t block[kBlock] = {};
  block[kDigest] = 0x80;
  block[kBlock - 2] = 768 >> 8;
  block[kBlock - 1] = 768 & 0xff;
  SHA256_CTX ctx;
  uint32_t sum[8];
  for (uint32_t index = 1; (index - 1) * kDigest < out_len; ++index) {
    // U1 = HMAC(password, salt || INT(index)), through the buffered calls.
    uint8_t counter[4];
    storeBe32(counter, index);
    ctx = inner;
    SHA256_Update(&ctx, salt.data(), salt.size());
    SHA256_Update(&ctx, counter, sizeof counter);
    SHA256_Final(block, &ctx);
    ctx = outer;
    SHA256_Update(&ctx, block, kDigest);
    SHA256_Final(block, &ctx);
    for (size_t k = 0; k < 8; ++k)
      sum[k] = uint32_t{block[4 * k]} << 24 | uint32_t{block[4 * k + 1]} << 16 |
               uint32_t{block[4 * k + 2]} << 8 | block[4 * k + 3];
    iterateRest(inner, outer, iterations, ctx, block, sum);
    const size_t at = (index - 1) * kDigest;
    uint8_t t[kDigest];
    for (size_t k = 0; k < 8; ++k) storeBe32(t + 4 * k, sum[k]);
    std::memcpy(out.data() + at, t, std::min(kDigest, out_len - at));
    Wipe(t, sizeof t);
  }
  Wipe(block, sizeof block);
  Wipe(&ctx, sizeof ctx);
  Wipe(&inner, sizeof inner);
  Wipe(&outer, sizeof outer);
  Wipe(sum, sizeof sum);
  return out;
}

}  // namespace kvx::crypto
