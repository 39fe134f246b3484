// Which block compression Argon2id runs: the fastest one the processor
// supports, checked once per process against known answers on every path.

#include <mutex>

#include "pkg/shared/base/argon2_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::crypto::argon2 {

const char* PathName(Path p) {
  switch (p) {
    case Path::kPortable:
      return "portable";
    case Path::kAvx2:
      return "AVX2";
    case Path::kAvx512:
      return "AVX-512";
  }
  return "unknown";
}

CompressFn Kernel(Path p) {
  switch (p) {
    case Path::kAvx2:
      return CompressAvx2;
    case Path::kAvx512:
      return CompressAvx512;
    case Path::kPortable:
      break;
  }
  return CompressPortable;
}

std::vector<Path> SupportedPaths() {
  std::vector<Path> paths{Path::kPortable};
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) paths.push_back(Path::kAvx2);
  if (__builtin_cpu_supports("avx512f")) paths.push_back(Path::kAvx512);
#endif
  return paths;
}

Path FastestPath() {
  static const Path fastest = SupportedPaths().back();
  return fastest;
}

Status SelfTest() {
  // Two lanes, three passes over 32 KiB: every kind of reference (own lane,
  // other lane, data-independent and data-dependent) and the passes that
  // XOR into old blocks. Same answer as Debian's argon2 command:
  // echo -n password | argon2 somesalt -id -t 3 -k 32 -p 2 -l 32 -r
  static constexpr uint8_t kExpected[32] = {0x13, 0xdc, 0xad, 0x57, 0x89, 0x77, 0xb2, 0xa6,
                                            0x46, 0x1c, 0x96, 0x2f, 0xf1, 0xef, 0xbc, 0x89,
                                            0x44, 0x0e, 0xd4, 0xa9, 0x75, 0x17, 0x21, 0xc8,
                                            0x6b, 0xd8, 0xeb, 0x34, 0xdb, 0x7b, 0x9b, 0x17};
  Inputs in;
  in.password = AsBytes("password");
  in.salt = AsBytes("somesalt");
  in.passes = 3;
  in.memory_kib = 32;
  in.lanes = 2;
  in.out_len = sizeof kExpected;
  for (Path p : SupportedPaths()) {
    auto out = Derive(in, p);
    if (!out) return FailWrap(Sprintf("argon2id: %s core cannot run", PathName(p)), out.error());
    if (!ConstantTimeEqual(*out, kExpected))
      return Fail(Sprintf("argon2id: %s core gives wrong results", PathName(p)),
                  ErrorKind::kInternal);
  }
  return Ok();
}

}  // namespace kvx::crypto::argon2
