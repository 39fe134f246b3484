#pragma once
// The guard's helpers for the engine's own files and tests.

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/kvx41/core/guard.h"
#include "pkg/shared/base/error.h"

namespace kvx::core {

// The module's fingerprint sequence and a freshly built word → position table.
struct Bip39Wordlist {
  const std::vector<std::string>* words;
  std::unordered_map<std::string, int> index;
};

// The BIP-39 English list for the BIP-39 derivations. Errors: "wordlist
// integrity check failed: <cause>" when the guard failed, "wordlist is empty -
// possible corruption". `words` points at the module's sequence, which lives
// and stays unchanged for the life of the process.
Result<Bip39Wordlist> getBIP39Wordlist();

// The guard list: the engine's copy of the fingerprint words, taken by the
// guard's once-only run. Call EnsureWordlistLoaded first and read it only
// when that succeeded; it never changes afterwards.
const std::vector<std::string>& guardWordlist();

using GuardClock = std::chrono::system_clock;

// VerifyWordlistIntegrity and GetWordlistIntegrity with "now" given; the
// public functions pass the wall clock.
Status verifyWordlistIntegrityAt(GuardClock::time_point now);
WordlistIntegrity getWordlistIntegrityAt(GuardClock::time_point now);

// Time of the last verification (guard initialisation or a completed
// re-check).
GuardClock::time_point lastWordlistVerification();

// The sampled comparison of the re-check: equal lengths, then entries at
// positions (i × 137) mod n for i = 0..9. Errors: "wordlist length mismatch:
// local=%d, source=%d", "wordlist corruption detected at index %d",
// "wordlist is empty - possible corruption" when both are empty.
Status compareSampledWords(const std::vector<std::string>& local,
                           const std::vector<std::string>& source);

}  // namespace kvx::core
