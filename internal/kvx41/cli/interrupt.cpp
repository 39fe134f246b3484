#include <pthread.h>
#include <signal.h>

#include <thread>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/commands.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/terminal/terminal.h"

namespace kvx::cli {
namespace {

// Runs on the interrupt task, never in a signal handler, so it may lock,
// write and wipe freely.
[[noreturn]] void handleInterrupt() {
  out(terminal::AnsiSupported() ? "\r\x1b[K" : "\r");
  terminal::PrintColored("^C\n", terminal::ColorRed);
  WipeStartupSecret();
  if (terminal::DisplayActive()) terminal::CleanupScreen();
  terminal::Reset();
  out("\r\n");
  terminal::PrintColored("⚠️  Interrupted - memory zeroed\n", terminal::ColorYellow);
  terminal::PrintColored("⚠️  Terminal restored\n", terminal::ColorGreen);
  ExitNow(1);
}

}  // namespace

namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // ^\ ends the command like ^C: terminal restored, secrets wiped, no core.
  sigaddset(&set, SIGQUIT);
  return set;
}

}  // namespace

void BlockInterruptSignals() {
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SetupSignalHandler() {
  // Blocked here, the signals stay pending for sigwait on the interrupt
  // task; threads created later inherit the mask.
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    handleInterrupt();
  }).detach();
}

}  // namespace kvx::cli
