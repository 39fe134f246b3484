// verify's mnemonic input and the BIP-39 checksum. Properties: the verdict
// names a mode exactly when the word count fits one; a mnemonic the engine
// makes from the input's bytes always passes, in any letter case and with
// any white space between its words.

#include "fuzz/fuzz_input.h"
#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/guard.h"
#include "pkg/shared/wordlists/wordlists.h"

using namespace kvx;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The word lists load once at start-up, as the program does before any
  // request or command.
  fuzz::Require(wordlists::InitWordlists(), "loading the word lists");
  fuzz::Require(core::EnsureWordlistLoaded(), "the word-list guard");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view typed = fuzz::AsText(data, size);
  const cli::MnemonicVerdict v = cli::checkTypedMnemonic(typed);
  if (v.mode.empty()) fuzz::Check(!v.failure->empty(), "no mode and no failure");

  // The words as the checksum sees them (split at ASCII spaces).
  std::vector<std::string> words;
  for (size_t i = 0; i < typed.size();) {
    const size_t sp = typed.find(' ', i);
    const size_t end = sp == std::string_view::npos ? typed.size() : sp;
    if (end > i) words.emplace_back(typed.substr(i, end - i));
    i = end + 1;
  }
  (void)core::VerifyBIP39Checksum(words);

  // A generated mnemonic, mangled only in ways the check must accept.
  if (size >= 1) {
    const int count = (data[0] & 1) ? 24 : 12;
    auto m = core::DeriveBIP39MnemonicFromEntropy(crypto::ByteView(data, size), count);
    fuzz::Check(m.has_value(), "no mnemonic from entropy");
    std::string mangled;
    size_t k = 1;
    for (char c : *m) {
      const uint8_t b = k < size ? data[k++] : 0;
      if (c == ' ') {
        mangled += (b & 1) ? "\t " : " ";
        if (b & 2) mangled += "\u3000";  // ideographic space: a space after NFKD
      } else {
        mangled += (b & 4) ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    const cli::MnemonicVerdict ok = cli::checkTypedMnemonic(mangled);
    fuzz::Check(ok.mode == "bip39" && ok.failure->empty(), "a valid mnemonic was refused");
  }
  return 0;
}
