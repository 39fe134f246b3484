// Argon2's block compression in plain 64-bit arithmetic, for any processor.

#include <cstring>

#include "pkg/shared/base/argon2_internal.h"

namespace kvx::crypto::argon2 {
namespace {

inline uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// BLAKE2b's addition with the 32-bit products that make Argon2 memory-hard.
inline uint64_t blaMka(uint64_t x, uint64_t y) {
  return x + y + 2 * (x & 0xffffffffu) * (y & 0xffffffffu);
}

inline void gb(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = blaMka(a, b);
  d = rotr(d ^ a, 32);
  c = blaMka(c, d);
  b = rotr(b ^ c, 24);
  a = blaMka(a, b);
  d = rotr(d ^ a, 16);
  c = blaMka(c, d);
  b = rotr(b ^ c, 63);
}

// The permutation P on sixteen words given by their positions in w.
inline void permute(uint64_t* w, const size_t (&at)[16]) {
  uint64_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = w[at[i]];
  gb(v[0], v[4], v[8], v[12]);
  gb(v[1], v[5], v[9], v[13]);
  gb(v[2], v[6], v[10], v[14]);
  gb(v[3], v[7], v[11], v[15]);
  gb(v[0], v[5], v[10], v[15]);
  gb(v[1], v[6], v[11], v[12]);
  gb(v[2], v[7], v[8], v[13]);
  gb(v[3], v[4], v[9], v[14]);
  for (int i = 0; i < 16; ++i) w[at[i]] = v[i];
}

}  // namespace

void CompressPortable(const Block* prev, const Block* ref, Block* next, bool xor_into) {
  Block r, q;
  for (size_t i = 0; i < kBlockWords; ++i) r.v[i] = prev->v[i] ^ ref->v[i];
  std::memcpy(&q, &r, sizeof q);
  // Rows: eight runs of sixteen consecutive words.
  for (size_t row = 0; row < 8; ++row) {
    size_t at[16];
    for (size_t i = 0; i < 16; ++i) at[i] = 16 * row + i;
    permute(q.v, at);
  }
  // Columns: word pairs 2c, 2c+1 of every row.
  for (size_t col = 0; col < 8; ++col) {
    size_t at[16];
    for (size_t k = 0; k < 8; ++k) {
      at[2 * k] = 16 * k + 2 * col;
      at[2 * k + 1] = 16 * k + 2 * col + 1;
    }
    permute(q.v, at);
  }
  if (xor_into) {
    for (size_t i = 0; i < kBlockWords; ++i) next->v[i] ^= q.v[i] ^ r.v[i];
  } else {
    for (size_t i = 0; i < kBlockWords; ++i) next->v[i] = q.v[i] ^ r.v[i];
  }
}

}  // namespace kvx::crypto::argon2
