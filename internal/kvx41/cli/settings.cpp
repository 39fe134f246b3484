/*
 * Holds the start-up secret in one process-wide string; storing and wiping take the same mutex, so
 * a wipe cannot run in the middle of a swap.
 */
#include "internal/kvx41/cli/settings.h"

#include <mutex>

#include "pkg/shared/base/secret.h"

namespace kvx::cli {
namespace {

std::mutex& secretMutex() {
  static std::mutex m;
  return m;
}
std::string& StartupSecret() {
  static std::string s;
  return s;
}

}  // namespace

void SetStartupSecret(std::string& secret) {
  std::lock_guard lock(secretMutex());
  Wipe(StartupSecret());
  StartupSecret().swap(secret);
  Wipe(secret);
}

void WipeStartupSecret() {
  std::lock_guard lock(secretMutex());
  Wipe(StartupSecret());
}

}  // namespace kvx::cli
