// The Argon2id entry point: the process's fastest block compression, once
// its known-answer check has passed.

#include <mutex>

#include "pkg/shared/base/argon2_internal.h"
#include "pkg/shared/base/crypto.h"

namespace kvx::crypto {

Status Argon2idSelfCheck() {
  static std::once_flag once;
  static Status result;
  std::call_once(once, [] { result = argon2::SelfTest(); });
  return result;
}

Result<Bytes> Argon2id(ByteView password, ByteView salt, const Argon2Params& p) {
  KVX_RETURN_IF_ERROR(Argon2idSelfCheck());
  argon2::Inputs in;
  in.password = password;
  in.salt = salt;
  in.passes = p.passes;
  in.memory_kib = p.memory_kib;
  in.lanes = p.lanes;
  in.out_len = p.out_len;
  return argon2::Derive(in, argon2::FastestPath());
}

}  // namespace kvx::crypto
