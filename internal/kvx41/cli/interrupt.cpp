#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // ^\ ends the command like ^C: terminal restored, secrets wiped, no core.
  sigaddset(&set, SIGQUIT);
  return set;
}

// Every signal the task takes: the interrupts, and ^Z with the continue
// after it, so the terminal is left clean before the process stops and put
// back when it continues. SIGTTIN and SIGTTOU keep their default action: a
// read or a terminal change from the background stops the process.
sigset_t taskSignals() {
  sigset_t set = interruptSignals();
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// Returns once the process is in the terminal's foreground. From the
// background a terminal change stops the whole process with SIGTTOU (its
// default action) and the kernel retries the change when it continues, so
// the check and the stop are one step: a process brought to the foreground
// just before is never stopped there.
void stopWhileInBackground() {
  termios now{};
  if (tcgetattr(STDIN_FILENO, &now) != 0) return;
  while (tcsetattr(STDIN_FILENO, TCSANOW, &now) != 0 && errno == EINTR) {
  }
}

// Stops the process with sig's default action and returns once it has been
// continued; SIGTTOU stops it only while it is in the background. False when
// an interrupt came in the meantime (a shell's kill of a stopped job sends
// SIGTERM, then SIGCONT), which then ends the process.
bool stopProcess(int sig) {
  if (sig == SIGTTOU) {
    stopWhileInBackground();
  } else {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    // Raised while blocked, the signal waits for this thread; unblocking it
    // lets its default action stop the whole process right here.
    sigset_t before;
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &one, &before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  // The SIGCONT that woke the process is answered by the caller.
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  const timespec now{};
  while (sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
  }
  sigset_t pending;
  sigpending(&pending);
  const sigset_t interrupts = interruptSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&interrupts, s) == 1 && sigismember(&pending, s) == 1) return false;
  }
  return true;
}

}  // namespace

void BlockInterruptSignals() {
  const sigset_t set = taskSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SetupSignalHandler() {
  // Blocked here, the signals stay pending for sigwait on the interrupt
  // task; threads created later inherit the mask.
  const sigset_t set = taskSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGTSTP) {
        terminal::StopWithTerminalLeft(stopProcess);
      } else if (sig == SIGCONT) {
        terminal::PutBackAfterContinue();
      } else {
        handleInterrupt();
      }
    }
  }).detach();
}

}  // namespace kvx::cli
