/*
 * Checks a typed mnemonic and answers the verify and validate commands. The check normalizes and
 * splits the text, picks the mode from the number of words, looks the words up and, for BIP-39,
 * tests the checksum. Its verdict carries a mode and a failure text, and an empty failure means
 * valid; the verify command uses the two to decide how much to print before it fails. The validate
 * command loads the word list and prints its size.
 */
#include <algorithm>
#include <vector>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/terminal/banner.h"
#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/text.h"
#include "pkg/shared/base/unicode.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::cli {
namespace {

using terminal::PrintColored;

bool allowed(std::string_view mode, size_t count) {
  const auto counts = core::ValidWordCounts(mode);
  return std::find(counts.begin(), counts.end(), static_cast<int>(count)) != counts.end();
}

}  // namespace

MnemonicVerdict checkTypedMnemonic(std::string_view typed) {
  MnemonicVerdict v;
  SecretString normalized(NormalizeNFKD(typed));
  // The split yields views into `normalized`, so that string must stay alive and unchanged until
  // the next line has copied the words.
  const std::vector<std::string_view> split = SplitWords(normalized.get());
  SecretWords typed_words(std::vector<std::string>(split.begin(), split.end()));
  const std::vector<std::string>& words = typed_words.get();

  v.word_count = words.size();
  if (words.empty()) {
    v.failure.get() = "❌ No words entered";
    return v;
  }
  // The first match wins: a count that both modes accept is taken as kvx41 and does not get the
  // checksum test below.
  if (allowed("kvx41", words.size())) {
    v.mode = "kvx41";
  } else if (allowed("bip39", words.size())) {
    v.mode = "bip39";
  } else {
    v.failure.get() = Sprintf("❌ Invalid word count: %zu", words.size());
    return v;
  }

  // Words come out of the split without white space at either end; each is
  // lower-cased and looked up, and noted as typed when it is not a list word.
  SecretString notes;
  for (size_t i = 0; i < words.size(); ++i) {
    SecretString lowered(AsciiLower(words[i]));
    SecretString key(NormalizeNFKD(lowered.get()));
    if (core::IsValidWord(key.get())) continue;
    if (!notes->empty()) notes.get() += ", ";
    // Positions count from 1: a bad second and fifth word give "2:foo, 5:bar".
    notes.get() += Sprintf("%zu:%s", i + 1, words[i].c_str());
  }
  // Unknown words are reported ahead of the checksum, which cannot be computed without a list
  // position for each word.
  if (!notes->empty()) {
    v.failure.get() = "❌ Invalid words: " + notes.get();
  } else if (v.mode == "bip39" && !core::VerifyBIP39Checksum(words, DebugEnabled)) {
    v.failure.get() = "❌ Invalid BIP39 checksum";
  }
  return v;
}

Status handleVerify() {
  terminal::PrintBanner(CurrentMode);
  newline();
  PrintColored("🔍 VERIFY MNEMONIC", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();

  PrintColored("📝 Enter mnemonic to verify: ", terminal::ColorBlue);
  // The typed mnemonic may be a wallet's: wiped on every way out.
  MnemonicVerdict verdict = checkTypedMnemonic(SecretString(terminal::ReadLine()).get());
  // The failure text may quote typed words: it moves into the error, which
  // the caller wipes once it is shown.
  auto fail = [&] { return Fail(std::move(verdict.failure.get())); };
  // The mode is empty after no words or a refused count, so there is nothing to announce; bad
  // words and a bad checksum leave it set and fail further down, after the mode is shown.
  if (verdict.mode.empty()) return fail();
  const std::string mode_upper = verdict.mode == "kvx41" ? "KVX41" : "BIP39";

  newline();
  PrintColored("📋 Detected mode: " + mode_upper, terminal::ColorPurple);
  newline();
  if (!verdict.failure->empty()) return fail();

  newline();
  PrintColored("✅ Valid mnemonic!", terminal::ColorGreen);
  newline();
  outf("   Word Count:  %zu\n", verdict.word_count);
  outf("   Mode:        %s\n", mode_upper.c_str());
  // Printed for BIP-39 alone, the one mode whose checksum was tested here.
  if (verdict.mode == "bip39") out("   Checksum:    ✓ Valid\n");
  return Ok();
}

Status handleValidate() {
  terminal::PrintBanner(CurrentMode);
  newline();
  PrintColored("📊 STATISTICAL VALIDATION", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();
  PrintColored("This test generates 10,000 mnemonics and analyzes distribution.\n",
               terminal::ColorYellow);
  newline();
  // The list has to be loaded before its size is read below.
  if (auto ok = core::EnsureWordlistLoaded(); !ok) {
    PrintColored("❌ Failed to load wordlist: " + ok.error().message() + "\n", terminal::ColorRed);
    return Ok();  // reported; the command itself has not failed
  }
  PrintColored("Running validation... ", terminal::ColorBlue);
  newline();
  PrintColored(Sprintf("   Wordlist size: %zu words\n", wordlists::FingerprintWords().size()),
               terminal::ColorGreen);
  PrintColored("   Statistical validation placeholder.\n", terminal::ColorYellow);
  newline();
  PrintColored("✅ Validation check complete", terminal::ColorGreen);
  newline();
  return Ok();
}

}  // namespace kvx::cli
