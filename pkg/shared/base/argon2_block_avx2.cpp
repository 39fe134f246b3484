// Argon2's block compression with AVX2: four words per register. Each
// sixteen-word permutation runs its four column steps side by side, then
// rotates rows b, c and d so the diagonal steps line up, and rotates back.
// Compiled for AVX2 through function attributes only, so nothing from this
// file runs unless the processor was found to support it.

#include "pkg/shared/base/argon2_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define KVX_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace kvx::crypto::argon2 {
namespace {

KVX_AVX2 __m256i blaMka(__m256i x, __m256i y) {
  const __m256i m = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(m, m));
}

KVX_AVX2 __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
KVX_AVX2 __m256i rotr24(__m256i x) {
  const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5,
                                     6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, k);
}
KVX_AVX2 __m256i rotr16(__m256i x) {
  const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4,
                                     5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, k);
}
KVX_AVX2 __m256i rotr63(__m256i x) {
  return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

KVX_AVX2 void gb(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = blaMka(a, b);
  d = rotr32(_mm256_xor_si256(d, a));
  c = blaMka(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = blaMka(a, b);
  d = rotr16(_mm256_xor_si256(d, a));
  c = blaMka(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

// P on (a, b, c, d) = words 0-3, 4-7, 8-11, 12-15 of its input.
KVX_AVX2 void permute(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  gb(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

KVX_AVX2 __m256i load(const uint64_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
KVX_AVX2 void store(uint64_t* p, __m256i x) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), x);
}

// Words p[0], p[1], p[16], p[17]: one column's two word pairs from
// neighbouring rows.
KVX_AVX2 __m256i loadPairs(const uint64_t* p) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
KVX_AVX2 void storePairs(uint64_t* p, __m256i x) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(x));
  _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(x, 1));
}

}  // namespace

__attribute__((target("avx2"))) void CompressAvx2(const Block* prev, const Block* ref, Block* next,
                                                  bool xor_into) {
  Block r, q;
  for (size_t i = 0; i < kBlockWords; i += 4) {
    const __m256i x = _mm256_xor_si256(load(prev->v + i), load(ref->v + i));
    store(r.v + i, x);
    store(q.v + i, x);
  }
  for (size_t row = 0; row < 8; ++row) {
    uint64_t* w = q.v + 16 * row;
    __m256i a = load(w), b = load(w + 4), c = load(w + 8), d = load(w + 12);
    permute(a, b, c, d);
    store(w, a);
    store(w + 4, b);
    store(w + 8, c);
    store(w + 12, d);
  }
  for (size_t col = 0; col < 8; ++col) {
    uint64_t* w = q.v + 2 * col;
    __m256i a = loadPairs(w), b = loadPairs(w + 32), c = loadPairs(w + 64), d = loadPairs(w + 96);
    permute(a, b, c, d);
    storePairs(w, a);
    storePairs(w + 32, b);
    storePairs(w + 64, c);
    storePairs(w + 96, d);
  }
  for (size_t i = 0; i < kBlockWords; i += 4) {
    __m256i x = _mm256_xor_si256(load(q.v + i), load(r.v + i));
    if (xor_into) x = _mm256_xor_si256(x, load(next->v + i));
    store(next->v + i, x);
  }
}

}  // namespace kvx::crypto::argon2

#else  // not x86: never chosen, see SupportedPaths

#include <cstdlib>

namespace kvx::crypto::argon2 {
void CompressAvx2(const Block*, const Block*, Block*, bool) { std::abort(); }
}  // namespace kvx::crypto::argon2

#endif
