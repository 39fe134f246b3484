// Dilithium level 5 (round 3): public key from a packed private key.
//
// Parameters: q = 8380417, n = 256, d = 13, (k, l) = (8, 7), eta = 2. The
// private key is rho (32) | K (32) | tr (32) | s1 (7 × 96) | s2 (8 × 96) |
// t0 (8 × 416); the public key is rho (32) | t1 (8 × 320).
//
// Key generation computes t = A·s1 + s2 in R_q = Z_q[X]/(X^256 + 1), where the
// matrix A is sampled from rho directly in the number-theoretic-transform
// domain (Â). So t_i = NTT⁻¹(Σ_j Â_ij ∘ NTT(s1_j)) + s2_i. Every value here
// is kept canonical in [0, q), which is what Power2Round expects: t1 is the
// high part of t, (t + 2^12 − 1) >> 13, packed at 10 bits per coefficient.
//
// The transform evaluates a polynomial at the 256 roots of X^256 + 1, the odd
// powers of the primitive 512th root of unity 1753, in bit-reversed order:
// NTT(a)[m] = a(1753^(2·brv8(m) + 1)).
#include "internal/kvx41/core/dilithium.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"

namespace kvx::core {
namespace {

constexpr uint32_t kQ = 8380417;
constexpr size_t kN = 256;
constexpr size_t kK = 8;
constexpr size_t kL = 7;
constexpr uint32_t kRoot = 1753;

constexpr size_t kSeedBytes = 32;
constexpr size_t kEtaPolyBytes = kN * 3 / 8;  // 3 bits per coefficient
constexpr size_t kT1PolyBytes = kN * 10 / 8;  // 10 bits per coefficient
constexpr size_t kT0PolyBytes = kN * 13 / 8;  // 13 bits per coefficient
constexpr size_t kS1Offset = 3 * kSeedBytes;  // after rho, K and tr
constexpr size_t kS2Offset = kS1Offset + kL * kEtaPolyBytes;
static_assert(kSeedBytes + kK * kT1PolyBytes == kDilithiumPublicKeySize);
static_assert(kS2Offset + kK * kEtaPolyBytes + kK * kT0PolyBytes == kDilithiumPrivateKeySize);

// One polynomial, every coefficient in [0, q).
using Poly = std::array<uint32_t, kN>;

// q is a constant, so these reductions compile to multiplications and shifts:
// their time does not depend on the (secret) operands.
uint32_t mulq(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(static_cast<uint64_t>(a) * b % kQ);
}
uint32_t addq(uint32_t a, uint32_t b) { return (a + b) % kQ; }
uint32_t subq(uint32_t a, uint32_t b) { return (a + kQ - b) % kQ; }

uint32_t powq(uint32_t base, uint32_t exp) {
  uint32_t r = 1;
  for (; exp != 0; exp >>= 1) {
    if (exp & 1) r = mulq(r, base);
    base = mulq(base, base);
  }
  return r;
}

uint32_t bitReverse8(uint32_t k) {
  uint32_t r = 0;
  for (int b = 0; b < 8; ++b) r |= ((k >> b) & 1) << (7 - b);
  return r;
}

// zeta[k] = root^brv8(k) and its inverse, for the butterfly of node k of the
// transform's binary tree (k = 1 is the root, 2k and 2k + 1 its children).
struct NttTables {
  std::array<uint32_t, kN> zeta{};
  std::array<uint32_t, kN> zeta_inv{};
  uint32_t n_inv = 0;
};

const NttTables& nttTables() {
  static const NttTables tables = [] {
    NttTables t;
    for (uint32_t k = 1; k < kN; ++k) {
      const uint32_t e = bitReverse8(k);
      t.zeta[k] = powq(kRoot, e);
      t.zeta_inv[k] = powq(kRoot, 2 * kN - e);  // root has order 512
    }
    t.n_inv = powq(kN, kQ - 2);
    return t;
  }();
  return tables;
}

// Node of the tree for the block starting at `start` of width 2·len.
size_t node(size_t start, size_t len) { return kN / (2 * len) + start / (2 * len); }

// Splits a mod (X^2len − ζ²) into a mod (X^len − ζ) and a mod (X^len + ζ),
// level by level, from X^256 + 1 = X^256 − root^256 down to linear factors.
void ntt(Poly& a) {
  const auto& t = nttTables();
  for (size_t len = kN / 2; len >= 1; len /= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      const uint32_t z = t.zeta[node(start, len)];
      for (size_t j = start; j < start + len; ++j) {
        const uint32_t x = mulq(z, a[j + len]);
        a[j + len] = subq(a[j], x);
        a[j] = addq(a[j], x);
      }
    }
  }
}

// Undoes ntt: each butterfly (x + ζy, x − ζy) → (2x, 2y), then a final 1/256.
void inverseNtt(Poly& a) {
  const auto& t = nttTables();
  for (size_t len = 1; len < kN; len *= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      const uint32_t z = t.zeta_inv[node(start, len)];
      for (size_t j = start; j < start + len; ++j) {
        const uint32_t u = a[j];
        const uint32_t v = a[j + len];
        a[j] = addq(u, v);
        a[j + len] = mulq(subq(u, v), z);
      }
    }
  }
  for (uint32_t& c : a) c = mulq(c, t.n_inv);
}

// Eight 3-bit fields per 3 bytes, least significant bits first; the
// coefficient is 2 minus the field, taken modulo q without range checks.
void unpackEta(const uint8_t* in, Poly& p) {
  for (size_t g = 0; g < kN / 8; ++g) {
    const uint32_t v = in[3 * g] | in[3 * g + 1] << 8 | in[3 * g + 2] << 16;
    for (size_t j = 0; j < 8; ++j) p[8 * g + j] = subq(2, (v >> (3 * j)) & 7);
  }
}

// Â_ij: coefficients drawn from SHAKE128(rho | j | i) three bytes at a time
// (little-endian, top bit cleared), keeping values below q. The stream is
// read as one prefix; should it run short, a longer prefix of the same
// stream is taken.
void expandMatrixEntry(std::span<const uint8_t> rho, size_t i, size_t j, Poly& a) {
  std::array<uint8_t, kSeedBytes + 2> seed{};
  std::copy(rho.begin(), rho.end(), seed.begin());
  seed[kSeedBytes] = static_cast<uint8_t>(j);
  seed[kSeedBytes + 1] = static_cast<uint8_t>(i);
  size_t stream_len = 5 * 168;  // five SHAKE128 blocks: enough almost always
  for (;;) {
    const Bytes stream = crypto::Shake128(seed, stream_len);
    size_t filled = 0;
    for (size_t pos = 0; pos + 3 <= stream.size() && filled < kN; pos += 3) {
      const uint32_t v = stream[pos] | stream[pos + 1] << 8 | (stream[pos + 2] & 0x7f) << 16;
      if (v < kQ) a[filled++] = v;
    }
    if (filled == kN) return;
    stream_len *= 2;
  }
}

// Power2Round's high part of each coefficient, four 10-bit values per five
// bytes, least significant bits first.
void packT1(const Poly& t, uint8_t* out) {
  for (size_t g = 0; g < kN / 4; ++g) {
    uint64_t v = 0;
    for (size_t j = 0; j < 4; ++j)
      v |= static_cast<uint64_t>((t[4 * g + j] + 4095) >> 13) << (10 * j);
    for (size_t b = 0; b < 5; ++b) out[5 * g + b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

}  // namespace

Result<Bytes> DilithiumPublicKeyFromPrivate(std::span<const uint8_t> private_key) {
  if (private_key.size() != kDilithiumPrivateKeySize)
    return Fail(Sprintf("dilithium private key must be %zu bytes, got %zu",
                        kDilithiumPrivateKeySize, private_key.size()),
                ErrorKind::kInvalidArgument);
  const auto rho = private_key.first(kSeedBytes);

  std::array<Poly, kL> s1_hat;
  for (size_t j = 0; j < kL; ++j) {
    unpackEta(private_key.data() + kS1Offset + j * kEtaPolyBytes, s1_hat[j]);
    ntt(s1_hat[j]);
  }

  Bytes public_key(kDilithiumPublicKeySize);
  std::copy(rho.begin(), rho.end(), public_key.begin());
  Poly a;
  Poly t;
  Poly s2;
  for (size_t i = 0; i < kK; ++i) {
    t.fill(0);
    for (size_t j = 0; j < kL; ++j) {
      expandMatrixEntry(rho, i, j, a);
      for (size_t c = 0; c < kN; ++c) t[c] = addq(t[c], mulq(a[c], s1_hat[j][c]));
    }
    inverseNtt(t);
    unpackEta(private_key.data() + kS2Offset + i * kEtaPolyBytes, s2);
    for (size_t c = 0; c < kN; ++c) t[c] = addq(t[c], s2[c]);
    packT1(t, public_key.data() + kSeedBytes + i * kT1PolyBytes);
  }
  Wipe(s1_hat.data(), sizeof(s1_hat));
  Wipe(s2.data(), sizeof(s2));
  Wipe(t.data(), sizeof(t));
  return public_key;
}

}  // namespace kvx::core
