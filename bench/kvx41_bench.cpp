// The KVX-41 wallet pipeline (27 words) against Debian's argon2 command run
// with the same Argon2id cost (8 passes, 256 MiB, 4 lanes, 64 bytes). Each
// iteration runs both, one after the other, so load on the machine hits both
// alike; the result is their time ratio and the peak resident memory of this
// process and of the largest argon2 child.
//
// Targets: ratio at most 1.05 (the pipeline adds nothing costly to Argon2id)
// and peak memory at most 280 MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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

// Runs the argon2 command with the pipeline's parameters, the password on
// its standard input; returns its raw output in hexadecimal, or "" on error.
std::string RunArgon2Cli(std::string_view password) {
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
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) result.clear();
  } else {
    close(in[1]);
  }
  close(out[0]);
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

double SelfPeakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}
double ChildPeakMiB() { return static_cast<double>(child_peak_kib) / 1024.0; }

struct Totals {
  double kvx41 = 0;
  double cli = 0;
  bool ran = false;
} totals;

void BM_WalletVsArgon2Cli(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string password = std::string(kSecret) + std::string(kPassphrase);

  // Same parameters on both sides: the command must compute what the
  // library computes for one password and salt.
  auto lib = kvx::crypto::Argon2id(kvx::crypto::AsBytes(password), kvx::crypto::AsBytes(kCliSalt),
                                   kvx::core::kArgon2Params);
  if (!lib || RunArgon2Cli(password) != kvx::crypto::HexEncode(*lib)) {
    state.SkipWithError("argon2 command missing or disagreeing with the library");
    for (auto _ : state) {
    }
    return;
  }

  double kvx41 = 0, cli = 0;
  bool cli_first = false;
  for (auto _ : state) {
    // Alternate which side runs first so neither always meets a warmer or
    // busier machine.
    double cli_s = 0;
    auto run_cli = [&] {
      const auto t = Clock::now();
      std::string out = RunArgon2Cli(password);
      cli_s = std::chrono::duration<double>(Clock::now() - t).count();
      return !out.empty();
    };
    bool cli_ok = cli_first ? run_cli() : true;
    const auto t0 = Clock::now();
    auto wallet = kvx::core::DeriveWalletMnemonic(kSecret, kPassphrase, kWords, 0);
    const double kvx41_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!cli_first) cli_ok = run_cli();
    cli_first = !cli_first;
    if (!wallet || !cli_ok) {
      state.SkipWithError(wallet ? "argon2 command failed" : wallet.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(wallet);
    kvx41 += kvx41_s;
    cli += cli_s;
    state.SetIterationTime(kvx41_s);
  }
  const auto n = static_cast<double>(state.iterations());
  if (n == 0 || cli == 0) return;
  state.counters["kvx41_s"] = kvx41 / n;
  state.counters["argon2_cli_s"] = cli / n;
  state.counters["ratio"] = kvx41 / cli;
  state.counters["peak_self_MiB"] = SelfPeakMiB();
  state.counters["peak_child_MiB"] = ChildPeakMiB();
  totals = {kvx41, cli, true};
}
BENCHMARK(BM_WalletVsArgon2Cli)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  if (totals.ran) {
    const double ratio = totals.kvx41 / totals.cli;
    const double self = SelfPeakMiB();
    const double child = ChildPeakMiB();
    std::printf(
        "kvx41 wallet / argon2 command: ratio %.3f (target <= 1.05: %s); peak memory: "
        "self %.0f MiB, argon2 command %.0f MiB (target <= 280 MiB: %s)\n",
        ratio, ratio <= 1.05 ? "met" : "MISSED", self, child,
        self <= 280 && child <= 280 ? "met" : "MISSED");
  }
  return 0;
}
