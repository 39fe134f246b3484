// A relying server's key material from a proof, end to end (server ID, the
// proof-based fingerprint and name, HKDF of 4864 + 3 × 32 bytes, the Ed25519
// pair and the Dilithium level-5 public key), beside its two costliest
// parts on their own: the HKDF output and the Dilithium public key. The
// derivation's log lines go to /dev/null while the benchmarks run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <benchmark/benchmark.h>

#include "internal/kvx41/core/dilithium.h"
#include "internal/kvx41/core/server_keys.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace {

const kvx::Bytes kProof(32, 0x5a);

void BM_ServerKeysFromProof(benchmark::State& state) {
  int64_t device_id = 1000;
  for (auto _ : state) {
    const std::string id = kvx::core::DeriveServerIDFromProof(kProof, device_id);
    auto keys = kvx::core::DeriveServerKeysFromProof(kProof, id, device_id);
    if (!keys) state.SkipWithError(keys.error().message().c_str());
    benchmark::DoNotOptimize(keys);
    device_id = device_id == 9999999 ? 1000 : device_id + 1;  // a new matrix each time
  }
}
BENCHMARK(BM_ServerKeysFromProof)->Unit(benchmark::kMicrosecond);

// The four HKDF-SHA3-256 outputs alone (one call of the total length).
void BM_ServerKeysHkdfOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto out = kvx::crypto::Hkdf(kvx::crypto::Hash::kSha3_256, kProof,
                                 kvx::crypto::AsBytes("kvx41-bench-salt"),
                                 kvx::crypto::AsBytes("0001000"), 4864 + 3 * 32);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ServerKeysHkdfOnly)->Unit(benchmark::kMicrosecond);

void BM_DilithiumPublicKey(benchmark::State& state) {
  const kvx::Bytes sk = kvx::crypto::Shake256(kProof, kvx::core::kDilithiumPrivateKeySize);
  for (auto _ : state) {
    auto pk = kvx::core::DilithiumPublicKeyFromPrivate(sk);
    benchmark::DoNotOptimize(pk);
  }
}
BENCHMARK(BM_DilithiumPublicKey)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (auto st = kvx::wordlists::InitWordlists(); !st) {
    std::fprintf(stderr, "word lists: %s\n", st.error().message().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The benchmark library reports on standard output; the log lines of each
  // derivation would otherwise flood standard error.
  const int saved_stderr = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) dup2(null_fd, 2);
  benchmark::RunSpecifiedBenchmarks();
  if (saved_stderr >= 0) dup2(saved_stderr, 2);
  benchmark::Shutdown();
  return 0;
}
