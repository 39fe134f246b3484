#pragma once
// The derivation engine's word-list guard, its integrity status, word
// look-up and the master-secret policy. Every function here is safe to call
// from any thread. The program entry must have run
// kvx::wordlists::InitWordlists() before the guard is first used.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx::core {

// Verifies the built-in word lists and takes the engine's own copy of the
// fingerprint list, once per process. Every derivation entry point calls it
// first. Concurrent first callers wait for the single run; every call returns
// the result of that run, a failure included, for the life of the process.
// Errors: "🔐 CRITICAL: Wordlist integrity check failed: <cause>" or
// "🔐 CRITICAL: Wordlist is empty after verification".
Status EnsureWordlistLoaded();

// Hourly sampled re-check. Within one hour of the last verification it
// succeeds at once. Otherwise it re-verifies the word lists, compares the
// engine's copy with the module's fingerprint list at ten sampled positions
// and, on success, records the time of this verification. On failure the
// time is left unchanged, so the next call checks again.
Status VerifyWordlistIntegrity();

// Integrity status for periodic reports.
struct WordlistIntegrity {
  bool ok;
  // "verified", "needs_verification" (ok, but more than an hour since the
  // last verification), "not_loaded", "checksum_error" or "count_mismatch".
  std::string status;
  std::optional<Error> error;
};

// Reports the guard's state without re-verifying the list texts (beyond a
// first verification if none has happened yet).
WordlistIntegrity GetWordlistIntegrity();

// True when the word, lower-cased, is one of the 2048 fingerprint words.
// False when the guard has failed. No other normalisation is applied.
bool IsValidWord(std::string_view word);

// The shortest master secret any part of the system accepts, in bytes.
inline constexpr size_t kMinSecretBytes = 8;

// Master-secret policy: at least 8 bytes of UTF-8 and not made only of ASCII
// digits. Errors (ErrorKind::kInvalidArgument): "secret must be at least 8
// characters", "secret cannot be numbers only - please include letters or
// symbols".
Status ValidateSecret(std::string_view secret);

}  // namespace kvx::core
