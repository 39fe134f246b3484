/*
 * Exercises the word-list guard and the master-secret policy against the built-in lists, which a
 * global test environment loads before the first test. The guard's state is one process-wide
 * object, so its once-only run and its last-verification time carry over from one test to the
 * next. The time-dependent tests therefore read the stored time and pass instants relative to it,
 * instead of waiting an hour. The sampled comparison and the secret policy keep no state and are
 * driven from tables.
 */
#include "internal/kvx41/core/guard.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/core/guard_internal.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::core {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The program entry runs the word-list start-up load before anything else.
class WordlistStartup : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(wordlists::InitWordlists().has_value()); }
};
// Registration happens during static initialisation, before the tests run; googletest takes
// ownership of the object and deletes it.
[[maybe_unused]] const auto* const kWordlistStartup =
    ::testing::AddGlobalTestEnvironment(new WordlistStartup);

TEST(Guard, RunsOnceAndEveryCallerGetsItsResult) {
  std::vector<std::thread> threads;
  // Ints rather than bools: vector<bool> packs its elements into shared words, so the threads'
  // writes to different elements would race.
  std::vector<int> ok(8, 0);
  for (size_t i = 0; i < ok.size(); ++i)
    threads.emplace_back([&ok, i] { ok[i] = EnsureWordlistLoaded().has_value() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(ok.size(), 1));

  // Later calls do not run the verification again: the time of the last
  // verification stays where the single run put it.
  const auto first = lastWordlistVerification();
  // Lets the clock move on, so that a second run would store a visibly later time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(EnsureWordlistLoaded().has_value());
  EXPECT_EQ(lastWordlistVerification(), first);

  EXPECT_EQ(guardWordlist(), wordlists::FingerprintWords());
}

TEST(Guard, Bip39ListIsTheModuleSequenceWithItsPositions) {
  auto list = getBIP39Wordlist();
  ASSERT_TRUE(list.has_value()) << list.error().message();
  // Compares addresses: the result must point at the module's own sequence, not at a copy.
  EXPECT_EQ(list->words, &wordlists::FingerprintWords());
  // buildIndex keeps the first position of a repeated word, so one duplicate among 2048 words
  // would give 2047 entries here.
  ASSERT_EQ(list->index.size(), 2048u);
  EXPECT_EQ(list->index.at("abandon"), 0);
  EXPECT_EQ(list->index.at("zoo"), 2047);
}

TEST(Guard, IsValidWordLowerCasesAndLooksUpExactly) {
  const std::pair<const char*, bool> cases[] = {
      {"abandon", true}, {"Abandon", true}, {"ZOO", true},      {"abandon ", false},
      {"", false},       {"abando", false}, {"Aaazure", false},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(IsValidWord(word), want) << '"' << word << '"';
}

TEST(Guard, IntegrityStatusTurnsToNeedsVerificationAfterAnHour) {
  ASSERT_TRUE(EnsureWordlistLoaded().has_value());
  const auto last = lastWordlistVerification();

  const WordlistIntegrity now = GetWordlistIntegrity();
  EXPECT_TRUE(now.ok);
  EXPECT_EQ(now.status, "verified");
  EXPECT_FALSE(now.error.has_value());

  // The limit is inclusive: exactly one hour still counts as verified, one second more does not.
  EXPECT_EQ(getWordlistIntegrityAt(last + hours(1)).status, "verified");
  const WordlistIntegrity later = getWordlistIntegrityAt(last + hours(1) + seconds(1));
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.status, "needs_verification");
  EXPECT_FALSE(later.error.has_value());
}

TEST(Guard, SampledRecheckRunsOnlyAfterTheIntervalAndMovesTheTime) {
  ASSERT_TRUE(EnsureWordlistLoaded().has_value());
  const auto last = lastWordlistVerification();

  ASSERT_TRUE(verifyWordlistIntegrityAt(last + minutes(30)).has_value());
  EXPECT_EQ(lastWordlistVerification(), last);

  // A successful re-check stores the time it was given, so the shared state now lies about an hour
  // ahead of the wall clock.
  const auto due = last + hours(1) + seconds(1);
  ASSERT_TRUE(verifyWordlistIntegrityAt(due).has_value());
  EXPECT_EQ(lastWordlistVerification(), due);
  EXPECT_EQ(getWordlistIntegrityAt(due + minutes(59)).status, "verified");

  // With the stored time in the future the elapsed time is negative, so this call returns at once
  // without a re-check.
  ASSERT_TRUE(VerifyWordlistIntegrity().has_value());
}

TEST(Guard, SampledComparisonNamesTheFirstDifferingPosition) {
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  std::vector<std::string> changed_at_3 = five;
  // Index 3 is the fifth sample of five words: 4 × 137 = 548, and 548 mod 5 = 3.
  changed_at_3[3] = "x";
  std::vector<std::string> big(2048, "w");
  std::vector<std::string> big_changed = big;
  // The tenth sample is 9 × 137 = 1233, below 2048 and so not wrapped; a change at 1234 would go
  // unnoticed.
  big_changed[1233] = "x";

  struct Case {
    const char* what;
    std::vector<std::string> local, source;
    std::string want;  // empty: success
  };
  const Case cases[] = {
      {"same words", five, five, ""},
      {"different lengths", five, {"a", "b"}, "wordlist length mismatch: local=5, source=2"},
      // Positions for n = 5 run 0, 2, 4, 1, 3, ...
      {"small list", five, changed_at_3, "wordlist corruption detected at index 3"},
      {"last sampled position of 2048", big, big_changed,
       "wordlist corruption detected at index 1233"},
      {"nothing to compare", {}, {}, "wordlist is empty - possible corruption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = compareSampledWords(c.local, c.source);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      // Stops the test before error() is read from a success.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(ValidateSecret, EnforcesLengthInBytesAndRejectsDigitsOnly) {
  const std::string kTooShort = "secret must be at least 8 characters";
  const std::string kDigits = "secret cannot be numbers only - please include letters or symbols";
  // The empty secret gets the length message because that check comes first; the digit test alone
  // would accept an empty range as all digits.
  const std::pair<std::string, std::string> cases[] = {
      {"12345678", kDigits},
      {"1234567a", ""},
      {"abcdefg", kTooShort},
      {"", kTooShort},
      {"\u00e4\u00f6\u00fc\u00df", ""},                          // 4 characters, 8 bytes
      {"\u20ac\u20ac\u20ac", ""},                                // 3 characters, 9 bytes
      {"\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18", ""},  // full-width digits
      {"1234567\xff", ""},                                       // undecodable byte
      {"12345678 ", ""},
  };
  for (const auto& [secret, want] : cases) {
    SCOPED_TRACE(secret);
    auto got = ValidateSecret(secret);
    if (want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), want);
    }
  }
}

}  // namespace
}  // namespace kvx::core
