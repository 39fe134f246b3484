// Argon2id of our own against libargon2, byte for byte, on every block
// compression this processor can run, and against RFC 9106's vector.
#include <string>

#include <argon2.h>
#include <gtest/gtest.h>

#include "pkg/shared/base/argon2_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::crypto::argon2 {
namespace {

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 7));
  return b;
}

// libargon2's answer, or "error: argon2id: <its message>".
std::string reference(const Inputs& in) {
  Bytes out(in.out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  Bytes pwd(in.password.begin(), in.password.end()), salt(in.salt.begin(), in.salt.end()),
      secret(in.secret.begin(), in.secret.end()), ad(in.ad.begin(), in.ad.end());
  ctx.pwd = pwd.empty() ? nullptr : pwd.data();
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = salt.empty() ? nullptr : salt.data();
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : secret.data();
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = ad.empty() ? nullptr : ad.data();
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = in.passes;
  ctx.m_cost = in.memory_kib;
  ctx.lanes = in.lanes;
  ctx.threads = in.lanes;
  ctx.version = ARGON2_VERSION_13;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return std::string("error: argon2id: ") + argon2_error_message(rc);
  return HexEncode(out);
}

std::string ours(const Inputs& in, Path p) {
  auto r = Derive(in, p);
  return r ? HexEncode(*r) : "error: " + r.error().message();
}

TEST(Argon2, Rfc9106VectorOnEveryPath) {
  const Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  Inputs in{password, salt, secret, ad, 3, 32, 4, 32};
  for (Path p : SupportedPaths()) {
    SCOPED_TRACE(PathName(p));
    EXPECT_EQ(ours(in, p), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  }
}

struct Case {
  uint32_t passes, memory_kib, lanes;
  size_t out_len, password_len, salt_len, secret_len, ad_len;
};

// Passes 1-3 and 8; memory from the least the lanes allow to 256 MiB,
// including sizes that do not split evenly into lanes and slices; output
// lengths around H''s 64-byte seam; empty and long passwords, long salts,
// secret values and associated data.
constexpr Case kCases[] = {
    {1, 8, 1, 32, 0, 8, 0, 0},         {2, 16, 2, 64, 8, 16, 0, 0},
    {3, 24, 3, 32, 1000, 8, 0, 0},     {8, 32, 4, 64, 32, 512, 0, 0},
    {1, 100, 3, 4, 16, 16, 0, 0},      {2, 64, 4, 65, 16, 16, 0, 0},
    {3, 1000, 2, 100, 20, 20, 16, 12}, {1, 1024, 4, 1024, 0, 8, 0, 0},
    {8, 1024, 1, 32, 200, 32, 0, 0},   {2, 4096, 3, 64, 27, 32, 0, 0},
    {3, 1 << 16, 4, 32, 40, 32, 0, 0}, {1, 1 << 18, 4, 64, 50, 32, 0, 0},
};

TEST(Argon2, MatchesLibargon2OnEveryPath) {
  for (const Case& c : kCases) {
    const Bytes password = pattern(c.password_len, 1), salt = pattern(c.salt_len, 2),
                secret = pattern(c.secret_len, 3), ad = pattern(c.ad_len, 4);
    const Inputs in{password, salt, secret, ad, c.passes, c.memory_kib, c.lanes, c.out_len};
    const std::string want = reference(in);
    ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want;
    for (Path p : SupportedPaths()) {
      SCOPED_TRACE(Sprintf("%s t=%u m=%u p=%u out=%zu pwd=%zu salt=%zu", PathName(p), c.passes,
                           c.memory_kib, c.lanes, c.out_len, c.password_len, c.salt_len));
      EXPECT_EQ(ours(in, p), want);
    }
  }
}

TEST(Argon2, RejectsWhatLibargon2Rejects) {
  const Bytes salt(8, 's'), short_salt(7, 's');
  const Inputs cases[] = {
      {{}, {}, {}, {}, 1, 8, 1, 32},                 // no salt
      {{}, short_salt, {}, {}, 1, 8, 1, 32},         // salt too short
      {{}, salt, {}, {}, 1, 8, 1, 3},                // output too short
      {{}, salt, {}, {}, 0, 8, 1, 32},               // no passes
      {{}, salt, {}, {}, 1, 7, 1, 32},               // below the least memory
      {{}, salt, {}, {}, 1, 31, 4, 32},              // below 8 KiB per lane
      {{}, salt, {}, {}, 1, 8, 0, 32},               // no lanes
      {{}, salt, {}, {}, 1, 1u << 30, 1 << 24, 32},  // too many lanes
  };
  for (const Inputs& in : cases) {
    const std::string want = reference(in);
    ASSERT_EQ(want.rfind("error: argon2id: ", 0), 0u) << want;
    EXPECT_EQ(ours(in, FastestPath()), want);
  }
}

TEST(Argon2, SelfCheckPassesAndPublicEntryUsesIt) {
  EXPECT_TRUE(SelfTest());
  EXPECT_TRUE(Argon2idSelfCheck());
  const Bytes salt = pattern(16, 9);
  auto out = Argon2id(AsBytes("pässwörd"), salt, {2, 2048, 2, 32});
  ASSERT_TRUE(out);
  EXPECT_EQ(HexEncode(*out), reference({AsBytes("pässwörd"), salt, {}, {}, 2, 2048, 2, 32}));
}

}  // namespace
}  // namespace kvx::crypto::argon2
