// Differential fuzzing of our Argon2id against libargon2: small random
// parameters (some of them invalid), random inputs, every code path this
// processor has. Any difference in output or in error message aborts.
//
// Input layout: 8 parameter bytes, then the password, salt, secret and
// associated data cut from the rest at lengths taken from the parameters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <argon2.h>

#include "pkg/shared/base/argon2_internal.h"

namespace {

using kvx::Bytes;
using kvx::crypto::ByteView;
namespace a2 = kvx::crypto::argon2;

std::string reference(const a2::Inputs& in) {
  Bytes out(in.out_len);
  Bytes pwd(in.password.begin(), in.password.end()), salt(in.salt.begin(), in.salt.end()),
      secret(in.secret.begin(), in.secret.end()), ad(in.ad.begin(), in.ad.end());
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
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
  ctx.threads = in.lanes == 0 ? 1 : in.lanes;
  ctx.version = ARGON2_VERSION_13;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return std::string("error: argon2id: ") + argon2_error_message(rc);
  return kvx::crypto::HexEncode(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  a2::Inputs in;
  in.passes = data[0] % 4;  // 0 is invalid
  in.lanes = data[1] % 5;   // 0 is invalid
  in.memory_kib = data[2] % 8 == 0 ? 8 * in.lanes - 1 : 8 * in.lanes + data[3] % 128;
  in.out_len = 1 + data[4] % 140;  // under 4 is invalid
  size_t lens[4] = {data[5] % 80u, data[6] % 40u, data[7] % 4 == 0 ? data[7] % 32u : 0,
                    data[7] % 8 == 1 ? data[7] % 24u : 0};
  const uint8_t* p = data + 8;
  size_t left = size - 8;
  ByteView views[4];
  for (int i = 0; i < 4; ++i) {
    const size_t n = lens[i] < left ? lens[i] : left;
    views[i] = ByteView(p, n);
    p += n;
    left -= n;
  }
  in.password = views[0];
  in.salt = views[1];  // under 8 bytes is invalid
  in.secret = views[2];
  in.ad = views[3];

  const std::string want = reference(in);
  for (a2::Path path : a2::SupportedPaths()) {
    auto got = a2::Derive(in, path);
    const std::string ours = got ? kvx::crypto::HexEncode(*got) : "error: " + got.error().message();
    if (ours != want) {
      std::fprintf(stderr, "%s path: t=%u m=%u p=%u out=%zu\n ours:       %s\n libargon2:  %s\n",
                   a2::PathName(path), in.passes, in.memory_kib, in.lanes, in.out_len, ours.c_str(),
                   want.c_str());
      std::abort();
    }
  }
  return 0;
}
