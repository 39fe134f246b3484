#include <condition_variable>
#include <mutex>

#include "cmd/kvx41/entry.h"
#include "internal/kvx41/core/guard.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::cmd {

void startPeriodicIntegrityCheck(std::chrono::nanoseconds period, std::stop_token stop) {
  if (period <= std::chrono::nanoseconds::zero()) return;
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable_any cv;
  auto next = Clock::now() + period;
  for (;;) {
    {
      std::unique_lock lock(mu);
      // Sleeps until the tick is due or stop is requested.
      cv.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
    }

    Logf("🔐 Performing periodic wordlist integrity check...");
    if (Status st = wordlists::VerifyWordlists(); !st.has_value()) {
      Logf("❌ CRITICAL: Periodic wordlist verification failed: %s", st.error().message().c_str());
    } else {
      Logf("✅ Periodic wordlist verification passed");
    }
    const core::WordlistIntegrity integrity = core::GetWordlistIntegrity();
    if (!integrity.ok || integrity.error.has_value()) {
      Logf("⚠️  Core wordlist integrity check: status=%s, error=%s", integrity.status.c_str(),
           integrity.error.has_value() ? integrity.error->message().c_str() : "<nil>");
    }

    // Like a ticker: the next tick is on the original grid, and ticks missed
    // while the check ran are dropped.
    next += period;
    const auto now = Clock::now();
    if (next <= now) next += ((now - next) / period + 1) * period;
  }
}

}  // namespace kvx::cmd
