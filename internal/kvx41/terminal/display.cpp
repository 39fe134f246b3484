// The interactive mnemonic display: three words at a time, each batch until
// Enter or 18 seconds, with a countdown line rewritten in place.
//
// Per batch there is an input thread (detached: when the batch times out it
// is abandoned, still blocked in read), a countdown thread (stopped and
// joined before the next batch) and a one-shot 18-second wait on the input
// thread's signal.

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Single-slot signal from an input thread. Shared with that thread, which
// may outlive the display when it is abandoned.
struct InputSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void startInputThread(std::shared_ptr<InputSignal> signal) {
  std::thread([signal] {
    if (AnsiSupported()) writeOut("\x1b[?25h");
    writeOut(" >  ");
    std::string line = ReadLine();
    Wipe(line);
    {
      std::lock_guard lock(signal->mu);
      signal->done = true;
    }
    signal->cv.notify_all();
  }).detach();
}

// Waits up to the batch's time for the input thread; true when a line came.
bool waitForInput(InputSignal& signal) {
  std::unique_lock lock(signal.mu);
  return signal.cv.wait_for(lock, std::chrono::seconds(kBatchSeconds), [&] { return signal.done; });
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
  if (isAltScreenSupported()) writeOut("\x1b[?1049h");
  ClearScreen();
  if (ansi) writeOut("\x1b[?25l");

  const size_t batches = batchCount(words.size());
  for (size_t b = 0; b < batches; ++b) {
    const bool last = b + 1 == batches;
    {
      std::string screen = composeBatchScreen(words, b, mode, ansi);
      writeOut(screen);
      Wipe(screen);
    }

    auto signal = std::make_shared<InputSignal>();
    startInputThread(signal);
    bool got_input = false;
    {
      Countdown countdown(last);
      got_input = waitForInput(*signal);
      countdown.Stop();
    }
    writeOut("\r" + std::string(140, ' ') + "\r\n");

    if (!got_input) {
      writeOut("\n⏱  Auto-exit for security\n");
      // Later batches are never shown; the last one ends as Enter would.
      if (!last) return;
    }
    if (ansi) writeOut("\x1b[?25l");
  }
}

}  // namespace

bool DisplayActive() { return displayActive.load(); }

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
