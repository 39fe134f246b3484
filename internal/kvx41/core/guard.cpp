// The word-list guard: once-only verification, the engine's copy of the
// fingerprint list, the sampled hourly re-check and the integrity status.
//
// Lock order: the guard lock is taken before the word-list module's lock
// (the re-check calls VerifyWordlists while holding it), never the reverse.

#include "internal/kvx41/core/guard.h"

#include <mutex>
#include <shared_mutex>

#include <utf8proc.h>

#include "internal/kvx41/core/guard_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/unicode.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

constexpr auto kVerificationInterval = std::chrono::hours(1);
constexpr int kSampleCount = 10;
constexpr size_t kSampleStride = 137;

struct GuardState {
  std::once_flag once;
  Status result;
  // Written once inside the once-only run, read-only afterwards.
  std::vector<std::string> words;
  std::unordered_map<std::string, int> index;
  // Guards lastVerification and serialises the sampled re-check.
  std::shared_mutex mu;
  GuardClock::time_point lastVerification{};
};

GuardState& guardState() {
  static GuardState g;
  return g;
}

std::unordered_map<std::string, int> buildIndex(const std::vector<std::string>& words) {
  std::unordered_map<std::string, int> index;
  index.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) index.emplace(words[i], static_cast<int>(i));
  return index;
}

Status initGuard(GuardState& g) {
  if (auto st = wordlists::VerifyWordlists(); !st)
    return FailWrap("\U0001F510 CRITICAL: Wordlist integrity check failed", st.error());
  std::vector<std::string> words = wordlists::FingerprintWords();
  if (words.empty())
    return Fail("\U0001F510 CRITICAL: Wordlist is empty after verification", ErrorKind::kInternal);
  std::unordered_map<std::string, int> index = buildIndex(words);
  std::unique_lock lock(g.mu);
  g.words = std::move(words);
  g.index = std::move(index);
  g.lastVerification = GuardClock::now();
  return Ok();
}

GuardClock::duration sinceLastVerification(GuardState& g, GuardClock::time_point now) {
  std::shared_lock lock(g.mu);
  return now - g.lastVerification;
}

// Unicode simple lower-case mapping, code point by code point; bytes that do
// not decode are kept as they are.
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.cp < 0) {
      out.push_back(s[i]);
    } else {
      utf8proc_uint8_t buf[4];
      const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(r.cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    i += r.len;
  }
  return out;
}

}  // namespace

Status EnsureWordlistLoaded() {
  GuardState& g = guardState();
  std::call_once(g.once, [&g] { g.result = initGuard(g); });
  return g.result;
}

Status compareSampledWords(const std::vector<std::string>& local,
                           const std::vector<std::string>& source) {
  if (local.size() != source.size())
    return Fail(
        Sprintf("wordlist length mismatch: local=%zu, source=%zu", local.size(), source.size()),
        ErrorKind::kInternal);
  // An empty pair has nothing to sample (and no modulus); it is never a
  // healthy state.
  if (local.empty()) return Fail("wordlist is empty - possible corruption", ErrorKind::kInternal);
  for (int i = 0; i < kSampleCount; ++i) {
    const size_t pos = (static_cast<size_t>(i) * kSampleStride) % local.size();
    if (local[pos] != source[pos])
      return Fail(Sprintf("wordlist corruption detected at index %zu", pos), ErrorKind::kInternal);
  }
  return Ok();
}

Status verifyWordlistIntegrityAt(GuardClock::time_point now) {
  GuardState& g = guardState();
  if (sinceLastVerification(g, now) <= kVerificationInterval) return Ok();

  // Two callers that both found the interval elapsed run one after the
  // other; the second repeats the check.
  std::unique_lock lock(g.mu);
  if (auto st = wordlists::VerifyWordlists(); !st)
    return FailWrap("periodic wordlist verification failed", st.error());
  KVX_RETURN_IF_ERROR(compareSampledWords(g.words, wordlists::FingerprintWords()));
  g.lastVerification = now;
  return Ok();
}

Status VerifyWordlistIntegrity() { return verifyWordlistIntegrityAt(GuardClock::now()); }

WordlistIntegrity getWordlistIntegrityAt(GuardClock::time_point now) {
  if (auto st = EnsureWordlistLoaded(); !st) return {false, "not_loaded", st.error()};
  auto sums = wordlists::GetWordlistChecksums();
  if (!sums) return {false, "checksum_error", sums.error()};

  GuardState& g = guardState();
  const auto have = static_cast<int64_t>(g.words.size());
  const int64_t want = sums->Fingerprint.Count;
  if (have != want) {
    return {false, "count_mismatch",
            Error(Sprintf("fingerprint word count mismatch: expected %lld, got %lld",
                          static_cast<long long>(want), static_cast<long long>(have)),
                  ErrorKind::kInternal)};
  }
  if (sinceLastVerification(g, now) > kVerificationInterval)
    return {true, "needs_verification", std::nullopt};
  return {true, "verified", std::nullopt};
}

WordlistIntegrity GetWordlistIntegrity() { return getWordlistIntegrityAt(GuardClock::now()); }

GuardClock::time_point lastWordlistVerification() {
  GuardState& g = guardState();
  std::shared_lock lock(g.mu);
  return g.lastVerification;
}

bool IsValidWord(std::string_view word) {
  if (!EnsureWordlistLoaded()) return false;
  const auto& index = guardState().index;
  return index.find(toLower(word)) != index.end();
}

const std::vector<std::string>& guardWordlist() { return guardState().words; }

Result<Bip39Wordlist> getBIP39Wordlist() {
  if (auto st = EnsureWordlistLoaded(); !st)
    return FailWrap("wordlist integrity check failed", st.error());
  const std::vector<std::string>& words = wordlists::FingerprintWords();
  if (words.empty()) return Fail("wordlist is empty - possible corruption", ErrorKind::kInternal);
  return Bip39Wordlist{&words, buildIndex(words)};
}

}  // namespace kvx::core
