// The KVX-41 wallet pipeline (27 words) against Debian's argon2 command run
// with the same Argon2id cost (8 passes, 256 MiB, 4 lanes, 64 bytes). Each
// iteration runs both, one after the other, so load on the machine hits both
// alike; the results are the ratios of their median wall and CPU times and
// the peak resident memory of this process and of the largest argon2 child.
//
// Targets: wall ratio at most 0.45 (our Argon2id against Debian's SSE2
// libargon2) and peak memory at most 260 MiB.
//
// Also the terminal proof (PBKDF2-HMAC-SHA-256, 600000 iterations) against
// OpenSSL's PKCS5_PBKDF2_HMAC in this process: CPU ratio at most 0.4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/core/kvx41_internal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace {

constexpr const char* kArgon2Cli = "/usr/bin/argon2";
constexpr std::string_view kSecret = "benchmark master secret";
constexpr std::string_view kPassphrase = "and its passphrase";
// 32 characters, like the pipeline's binary salt.
const std::string kCliSalt = "kvx41-benchmark-salt-32-bytes!!!";
constexpr int kWords = 27;
// Largest peak resident size of an argon2 child so far, in KiB.
long child_peak_kib = 0;
// CPU time (user + system) of the last argon2 child, in seconds.
double child_cpu_s = 0;

double toSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time of this process so far, all threads.
double selfCpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return toSeconds(ru.ru_utime) + toSeconds(ru.ru_stime);
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs the argon2 command with the pipeline's parameters, the password on
// its standard input; returns its raw output in hexadecimal, or "" on error.
std::string runArgon2Cli(std::string_view password) {
  const auto& p = kvx::core::kArgon2Params;
  std::vector<std::string> args = {"argon2",
                                   kCliSalt,
                                   "-id",
                                   "-t",
                                   std::to_string(p.passes),
                                   "-k",
                                   std::to_string(p.memory_kib),
                                   "-p",
                                   std::to_string(p.lanes),
                                   "-l",
                                   std::to_string(p.out_len),
                                   "-r"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return "";
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return "";
  }
  // fork rather than posix_spawn: a child sharing our address space until
  // exec would inherit our peak resident size as its own.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(kArgon2Cli, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string result;
  if (pid > 0) {
    const bool sent =
        write(in[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(in[1]);
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
      result.append(buf, static_cast<size_t>(n));
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    child_peak_kib = std::max(child_peak_kib, ru.ru_maxrss);
    child_cpu_s = toSeconds(ru.ru_utime) + toSeconds(ru.ru_stime);
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) result.clear();
  } else {
    close(in[1]);
  }
  close(out[0]);
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

double selfPeakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}
double childPeakMiB() { return static_cast<double>(child_peak_kib) / 1024.0; }

struct Results {
  std::vector<double> kvx41_wall, cli_wall, kvx41_cpu, cli_cpu;
} results;

void BM_WalletVsArgon2Cli(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string password = std::string(kSecret) + std::string(kPassphrase);

  // Same parameters on both sides: the command must compute what the
  // library computes for one password and salt.
  auto lib = kvx::crypto::Argon2id(kvx::crypto::AsBytes(password), kvx::crypto::AsBytes(kCliSalt),
                                   kvx::core::kArgon2Params);
  if (!lib || runArgon2Cli(password) != kvx::crypto::HexEncode(*lib)) {
    state.SkipWithError("argon2 command missing or disagreeing with the library");
    for (auto _ : state) {
    }
    return;
  }

  Results r;
  bool cli_first = false;
  for (auto _ : state) {
    // Alternate which side runs first so neither always meets a warmer or
    // busier machine.
    bool cli_ok = true;
    auto run_cli = [&] {
      const auto t = Clock::now();
      cli_ok = !runArgon2Cli(password).empty();
      r.cli_wall.push_back(std::chrono::duration<double>(Clock::now() - t).count());
      r.cli_cpu.push_back(child_cpu_s);
    };
    if (cli_first) run_cli();
    const double cpu0 = selfCpu();
    const auto t0 = Clock::now();
    auto wallet = kvx::core::DeriveWalletMnemonic(kSecret, kPassphrase, kWords, 0);
    const double kvx41_s = std::chrono::duration<double>(Clock::now() - t0).count();
    r.kvx41_cpu.push_back(selfCpu() - cpu0);
    r.kvx41_wall.push_back(kvx41_s);
    if (!cli_first) run_cli();
    cli_first = !cli_first;
    if (!wallet || !cli_ok) {
      state.SkipWithError(wallet ? "argon2 command failed" : wallet.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(wallet);
    state.SetIterationTime(kvx41_s);
  }
  if (r.kvx41_wall.empty() || r.cli_wall.size() != r.kvx41_wall.size()) return;
  state.counters["kvx41_s"] = medianOf(r.kvx41_wall);
  state.counters["argon2_cli_s"] = medianOf(r.cli_wall);
  state.counters["ratio"] = medianOf(r.kvx41_wall) / medianOf(r.cli_wall);
  state.counters["cpu_ratio"] = medianOf(r.kvx41_cpu) / medianOf(r.cli_cpu);
  state.counters["peak_self_MiB"] = selfPeakMiB();
  state.counters["peak_child_MiB"] = childPeakMiB();
  results = std::move(r);
}
BENCHMARK(BM_WalletVsArgon2Cli)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// Thread CPU time so far, in seconds: the proof runs on this thread only.
double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct ProofResults {
  std::vector<double> ours, openssl;
} proof_results;

// The terminal proof (PBKDF2-HMAC-SHA-256, 600000 iterations, 32 bytes)
// against OpenSSL's PKCS5_PBKDF2_HMAC on the same input, in this process,
// alternating which runs first; CPU time of each run.
void BM_ProofVsOpenSSL(benchmark::State& state) {
  constexpr uint32_t kIterations = 600000;
  const std::string password = std::string(kSecret) + std::string(kPassphrase);
  const std::string salt = "kvx41-wallet-v1";
  unsigned char reference[32];
  auto run_openssl = [&] {
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), kIterations, EVP_sha256(), sizeof reference,
                      reference);
  };
  ProofResults r;
  bool openssl_first = false;
  for (auto _ : state) {
    double openssl_s = 0;
    auto timed_openssl = [&] {
      const double c = threadCpu();
      run_openssl();
      openssl_s = threadCpu() - c;
    };
    if (openssl_first) timed_openssl();
    const double c = threadCpu();
    auto ours = kvx::crypto::Pbkdf2(kvx::crypto::Hash::kSha256, kvx::crypto::AsBytes(password),
                                    kvx::crypto::AsBytes(salt), kIterations, 32);
    const double ours_s = threadCpu() - c;
    if (!openssl_first) timed_openssl();
    openssl_first = !openssl_first;
    if (!ours || std::memcmp(ours->data(), reference, sizeof reference) != 0) {
      state.SkipWithError("PBKDF2 differs from OpenSSL's");
      break;
    }
    r.ours.push_back(ours_s);
    r.openssl.push_back(openssl_s);
    state.SetIterationTime(ours_s);
  }
  if (r.ours.empty()) return;
  state.counters["ratio"] = medianOf(r.ours) / medianOf(r.openssl);
  proof_results = std::move(r);
}
BENCHMARK(BM_ProofVsOpenSSL)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// The cheap derivations from a proof, for scale.
void BM_MnemonicFromProof(benchmark::State& state) {
  const kvx::Bytes proof(32, 0x5a);
  for (auto _ : state) {
    auto m = kvx::core::DeriveMnemonicFromEntropy(proof, kWords);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MnemonicFromProof)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (auto st = kvx::wordlists::InitWordlists(); !st) {
    std::fprintf(stderr, "word lists: %s\n", st.error().message().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!results.kvx41_wall.empty()) {
    const double ratio = medianOf(results.kvx41_wall) / medianOf(results.cli_wall);
    const double cpu_ratio = medianOf(results.kvx41_cpu) / medianOf(results.cli_cpu);
    const double self = selfPeakMiB();
    const double child = childPeakMiB();
    std::printf(
        "kvx41 wallet / argon2 command, medians of %zu rounds: wall %.0f / %.0f ms, ratio %.3f "
        "(target <= 0.45: %s); CPU %.0f / %.0f ms, ratio %.3f; peak memory: self %.0f MiB, "
        "argon2 command %.0f MiB (target <= 260 MiB: %s)\n",
        results.kvx41_wall.size(), 1000 * medianOf(results.kvx41_wall),
        1000 * medianOf(results.cli_wall), ratio, ratio <= 0.45 ? "met" : "MISSED",
        1000 * medianOf(results.kvx41_cpu), 1000 * medianOf(results.cli_cpu), cpu_ratio, self,
        child, self <= 260 && child <= 260 ? "met" : "MISSED");
  }
  if (!proof_results.ours.empty()) {
    const double ratio = medianOf(proof_results.ours) / medianOf(proof_results.openssl);
    std::printf(
        "terminal proof / OpenSSL PKCS5_PBKDF2_HMAC (600000 x HMAC-SHA-256), CPU medians of %zu "
        "rounds: %.1f / %.1f ms, ratio %.3f (target <= 0.4: %s)\n",
        proof_results.ours.size(), 1000 * medianOf(proof_results.ours),
        1000 * medianOf(proof_results.openssl), ratio, ratio <= 0.4 ? "met" : "MISSED");
  }
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
