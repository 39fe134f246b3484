// Argon2's block compression with AVX-512: eight words per register, held
// transposed so that no permutation needs shuffles of its own. For the row
// half, register m holds word m of each of the eight rows; for the column
// half, register 2k+b holds word b of pair k of each of the eight columns.
// Each sixteen-word permutation then runs eight at once, straight down the
// registers. Getting in and out of these layouts costs four 8x8 transposes
// and one interleave.
// Compiled for AVX-512 through function attributes only, so nothing from
// this file runs unless the processor was found to support it.

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its uninitialised-value check reports.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "pkg/shared/base/argon2_internal.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define KVX_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace kvx::crypto::argon2 {
namespace {

KVX_AVX512 __m512i blaMka(__m512i x, __m512i y) {
  const __m512i m = _mm512_mul_epu32(x, y);
  return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(m, m));
}

KVX_AVX512 void gb(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = blaMka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = blaMka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = blaMka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = blaMka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// P on eight sixteen-word inputs at once, register m holding word m of each.
KVX_AVX512 void permute(__m512i (&v)[16]) {
  gb(v[0], v[4], v[8], v[12]);
  gb(v[1], v[5], v[9], v[13]);
  gb(v[2], v[6], v[10], v[14]);
  gb(v[3], v[7], v[11], v[15]);
  gb(v[0], v[5], v[10], v[15]);
  gb(v[1], v[6], v[11], v[12]);
  gb(v[2], v[7], v[8], v[13]);
  gb(v[3], v[4], v[9], v[14]);
}

// out[j] word i = in[i * stride + first] word j, for an 8x8 matrix of words
// whose rows are every stride-th register of in from first.
KVX_AVX512 void transpose(const __m512i* in, int first, int stride, __m512i* out, int out_first,
                          int out_stride) {
  __m512i t[8], u[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m512i a = in[first + 2 * i * stride], b = in[first + (2 * i + 1) * stride];
    t[2 * i] = _mm512_unpacklo_epi64(a, b);
    t[2 * i + 1] = _mm512_unpackhi_epi64(a, b);
  }
  // 0x88 takes 128-bit lanes 0 and 2 of each source, 0xdd lanes 1 and 3.
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    u[4 * h + 0] = _mm512_shuffle_i64x2(t[4 * h + 0], t[4 * h + 2], 0x88);
    u[4 * h + 1] = _mm512_shuffle_i64x2(t[4 * h + 1], t[4 * h + 3], 0x88);
    u[4 * h + 2] = _mm512_shuffle_i64x2(t[4 * h + 0], t[4 * h + 2], 0xdd);
    u[4 * h + 3] = _mm512_shuffle_i64x2(t[4 * h + 1], t[4 * h + 3], 0xdd);
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    out[out_first + j * out_stride] = _mm512_shuffle_i64x2(u[j], u[4 + j], 0x88);
    out[out_first + (4 + j) * out_stride] = _mm512_shuffle_i64x2(u[j], u[4 + j], 0xdd);
  }
}

}  // namespace

__attribute__((target("avx512f"))) void CompressAvx512(const Block* prev, const Block* ref,
                                                       Block* next, bool xor_into) {
  __m512i r[16], v[16], c[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    r[k] = _mm512_xor_si512(_mm512_load_si512(prev->v + 8 * k), _mm512_load_si512(ref->v + 8 * k));
  // Row layout: v[m] word r = block word 16r + m; r[2r + h] holds words
  // 16r + 8h .. 16r + 8h + 7.
  transpose(r, 0, 2, v, 0, 1);
  transpose(r, 1, 2, v, 8, 1);
  permute(v);
  // Column layout: c[2k + b] word col = block word 16k + 2col + b
  // = v[2col + b] word k.
  transpose(v, 0, 2, c, 0, 2);
  transpose(v, 1, 2, c, 1, 2);
  permute(c);
  // Back to memory order: row k interleaves c[2k] and c[2k + 1].
  const __m512i lo = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i hi = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    __m512i a = _mm512_xor_si512(_mm512_permutex2var_epi64(c[2 * k], lo, c[2 * k + 1]), r[2 * k]);
    __m512i b =
        _mm512_xor_si512(_mm512_permutex2var_epi64(c[2 * k], hi, c[2 * k + 1]), r[2 * k + 1]);
    if (xor_into) {
      a = _mm512_xor_si512(a, _mm512_load_si512(next->v + 16 * k));
      b = _mm512_xor_si512(b, _mm512_load_si512(next->v + 16 * k + 8));
    }
    _mm512_store_si512(next->v + 16 * k, a);
    _mm512_store_si512(next->v + 16 * k + 8, b);
  }
}

}  // namespace kvx::crypto::argon2

#else  // not x86: never chosen, see SupportedPaths

#include <cstdlib>

namespace kvx::crypto::argon2 {
void CompressAvx512(const Block*, const Block*, Block*, bool) { std::abort(); }
}  // namespace kvx::crypto::argon2

#endif
