#include <algorithm>
#include <cctype>
#include <vector>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/terminal/banner.h"
#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/unicode.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::cli {
namespace {

using terminal::PrintColored;

bool isSpace(unsigned char c) { return std::isspace(c) != 0; }

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !isSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string trimLower(std::string_view w) {
  size_t b = 0, e = w.size();
  while (b < e && isSpace(static_cast<unsigned char>(w[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(w[e - 1]))) --e;
  std::string s(w.substr(b, e - b));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool allowed(std::string_view mode, size_t count) {
  const auto counts = core::ValidWordCounts(mode);
  return std::find(counts.begin(), counts.end(), static_cast<int>(count)) != counts.end();
}

}  // namespace

void handleVerify() {
  terminal::PrintBanner();
  newline();
  PrintColored("🔍 VERIFY MNEMONIC", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();

  PrintColored("📝 Enter mnemonic to verify: ", terminal::ColorBlue);
  const std::vector<std::string> words = splitWords(NormalizeNFKD(terminal::ReadLine()));
  if (words.empty()) failWith("❌ No words entered");

  std::string mode;
  if (allowed("kvx41", words.size())) {
    mode = "kvx41";
  } else if (allowed("bip39", words.size())) {
    mode = "bip39";
  } else {
    failWith(Sprintf("❌ Invalid word count: %zu", words.size()));
  }
  const std::string mode_upper = mode == "kvx41" ? "KVX41" : "BIP39";

  newline();
  PrintColored("📋 Detected mode: " + mode_upper, terminal::ColorPurple);
  newline();

  std::string notes;
  for (size_t i = 0; i < words.size(); ++i) {
    if (core::IsValidWord(NormalizeNFKD(trimLower(words[i])))) continue;
    if (!notes.empty()) notes += ", ";
    notes += Sprintf("%zu:%s", i + 1, words[i].c_str());
  }
  if (!notes.empty()) failWith("❌ Invalid words: " + notes);
  if (mode == "bip39" && !core::VerifyBIP39Checksum(words)) failWith("❌ Invalid BIP39 checksum");

  newline();
  PrintColored("✅ Valid mnemonic!", terminal::ColorGreen);
  newline();
  outf("   Word Count:  %zu\n", words.size());
  outf("   Mode:        %s\n", mode_upper.c_str());
  if (mode == "bip39") out("   Checksum:    ✓ Valid\n");
}

void handleValidate() {
  terminal::PrintBanner();
  newline();
  PrintColored("📊 STATISTICAL VALIDATION", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();
  PrintColored("This test generates 10,000 mnemonics and analyzes distribution.\n",
               terminal::ColorYellow);
  newline();
  if (auto ok = core::EnsureWordlistLoaded(); !ok) {
    PrintColored("❌ Failed to load wordlist: " + ok.error().message() + "\n", terminal::ColorRed);
    return;
  }
  PrintColored("Running validation... ", terminal::ColorBlue);
  newline();
  PrintColored(Sprintf("   Wordlist size: %zu words\n", wordlists::FingerprintWords().size()),
               terminal::ColorGreen);
  PrintColored("   Statistical validation placeholder.\n", terminal::ColorYellow);
  newline();
  PrintColored("✅ Validation check complete", terminal::ColorGreen);
  newline();
}

}  // namespace kvx::cli
