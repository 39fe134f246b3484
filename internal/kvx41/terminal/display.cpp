// The interactive mnemonic display: three words at a time, each batch until
// Enter or 18 seconds, with a countdown line rewritten in place.
//
// Per batch there is an input thread (detached: when the batch times out it
// is abandoned, still blocked in read), a countdown thread (stopped and
// joined before the next batch) and a one-shot 18-second wait on the input
// thread's signal. A continue after a stop also ends the wait: the batch is
// drawn again and waits anew.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::terminal {
namespace {

constexpr int kBatchSeconds = 18;

std::atomic<bool> displayActive{false};

// What ends a batch's wait. Never destroyed: an abandoned input thread may
// still signal at exit.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t continues = 0;  // how often the screen had to be drawn again
};
Wake& wake() {
  static auto* w = new Wake;
  return *w;
}

// Single-slot signal from an input thread, guarded by wake().mu. Shared with
// that thread, which may outlive the display when it is abandoned.
struct InputSignal {
  bool done = false;
};

// The prompt is written here, before the thread starts, so it always comes
// before the countdown and before anything an interrupt writes.
void startInputThread(std::shared_ptr<InputSignal> signal) {
  if (AnsiSupported()) writeOut("\x1b[?25h");
  writeOut(" >  ");
  std::thread([signal] {
    std::string line = ReadLine();
    Wipe(line);
    {
      std::lock_guard lock(wake().mu);
      signal->done = true;
    }
    wake().cv.notify_all();
  }).detach();
}

uint64_t continuesSoFar() {
  std::lock_guard lock(wake().mu);
  return wake().continues;
}

enum class Outcome { kInput, kTimeout, kRedraw };

// Waits up to the batch's time for the input thread. kRedraw when the screen
// must be drawn again first; `seen` then moves on.
Outcome waitForInput(const InputSignal& signal, uint64_t& seen) {
  std::unique_lock lock(wake().mu);
  wake().cv.wait_for(lock, std::chrono::seconds(kBatchSeconds),
                     [&] { return signal.done || wake().continues != seen; });
  if (signal.done) return Outcome::kInput;
  if (wake().continues != seen) {
    seen = wake().continues;
    return Outcome::kRedraw;
  }
  return Outcome::kTimeout;
}

// The countdown line of one batch, rewritten in place once a second until
// stopped or run down. Stop (or destruction) ends and joins the thread at
// once, without waiting out the current second.
class Countdown {
 public:
  explicit Countdown(bool last_batch) : thread_([this, last_batch] { run(last_batch); }) {}
  Countdown(const Countdown&) = delete;
  Countdown& operator=(const Countdown&) = delete;
  ~Countdown() { Stop(); }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(bool last_batch) {
    std::unique_lock lock(mu_);
    for (int left = kBatchSeconds; left > 0 && !stop_; --left) {
      writeOut(countdownLine(left, last_batch));
      cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_; });
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;  // last: starts after the members it uses exist
};

void runBatches(const std::vector<std::string>& words, std::string_view mode, bool ansi) {
  std::string enter = isAltScreenSupported() ? "\x1b[?1049h" : "";
  enter += clearScreenText(ansi);
  if (ansi) enter += "\x1b[?25l";
  writeDisplayScreen(enter, true);

  const size_t batches = batchCount(words.size());
  for (size_t b = 0; b < batches; ++b) {
    const bool last = b + 1 == batches;
    // Keys pressed before this batch is on screen (a second Enter, a line
    // typed during the derivation) must not move past it unseen.
    flushTypedAhead();
    // Taken before the screen is written: a stop and continue from here on
    // may have wiped it, and it is then drawn again.
    uint64_t seen = continuesSoFar();
    std::string screen = composeBatchScreen(words, b, mode, ansi);
    WipeOnExit wipe_screen(screen);
    writeOut(screen);

    auto signal = std::make_shared<InputSignal>();
    startInputThread(signal);
    Outcome outcome = Outcome::kRedraw;
    while (outcome == Outcome::kRedraw) {
      {
        Countdown countdown(last);
        outcome = waitForInput(*signal, seen);
        countdown.Stop();
      }
      if (outcome == Outcome::kRedraw) {
        // The batch waits anew for its full time, with the input prompt that
        // was written before the stop.
        std::string redraw;
        redraw.reserve(screen.size() + 16);
        redraw.append(screen).append(ansi ? "\x1b[?25h >  " : " >  ");
        writeOut(redraw);
        Wipe(redraw);
      }
    }
    writeOut("\r" + std::string(140, ' ') + "\r\n");

    if (outcome == Outcome::kTimeout) {
      writeOut("\n⏱  Auto-exit for security\n");
      // Later batches are never shown; the last one ends as Enter would.
      if (!last) return;
    }
    if (ansi) writeOut("\x1b[?25l");
  }
}

}  // namespace

bool DisplayActive() { return displayActive.load(); }

void requestRedraw() {
  {
    std::lock_guard lock(wake().mu);
    ++wake().continues;
  }
  wake().cv.notify_all();
}

void DisplayMnemonicInteractive(std::string_view mnemonic, std::string_view mode) {
  const std::vector<std::string_view> split = SplitWords(mnemonic);
  std::vector<std::string> words(split.begin(), split.end());  // sized once: no stray copies
  displayActive.store(true);
  try {
    runBatches(words, mode, AnsiSupported());
  } catch (const std::exception&) {
    // A thread could not be started: end the display all the same, with the
    // screen wiped and the terminal restored below.
  }
  for (std::string& w : words) Wipe(w);
  CleanupScreen();
  displayActive.store(false);
}

}  // namespace kvx::terminal
