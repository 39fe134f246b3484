/*
 * Runs the wallet command: settles the word count, reads the credentials, derives a proof from
 * them with the label "wallet" and turns the decoded proof bytes into a mnemonic in the current
 * mode. The engine judges the count, so an unsuitable number is refused only after the credentials
 * have been read and the proof derived. The closing messages are printed after the block that
 * holds the secrets has ended.
 */
#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/terminal/banner.h"
#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/secret.h"

namespace kvx::cli {
namespace {

using terminal::PrintColored;

// Asks for the word count unless the --words option gave one.
int64_t walletWordCount() {
  int64_t count = CurrentMode == "kvx41" ? 27 : 24;
  // A positive option value is taken without a check here; 0 or a negative one leads to the
  // question.
  if (WalletWords >= 1) return WalletWords;
  newline();
  PrintColored(Sprintf("📏 Word count (default %lld): ", static_cast<long long>(count)),
               terminal::ColorYellow);
  const std::string answer = terminal::ReadLine();
  if (!answer.empty()) {
    // An empty answer, or one that does not parse, keeps the default of 27 or 24; a parsed number
    // is returned as it is.
    if (auto n = readNumber(answer)) count = *n;
  }
  return count;
}

}  // namespace

Status handleWallet() {
  terminal::PrintBanner(CurrentMode);
  newline();
  PrintColored("💰 WALLET MNEMONIC GENERATOR [Mode: " + modeUpper() + "]", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();

  const int64_t words = walletWordCount();

  // Every secret of the command lives in this scope and is wiped when it
  // ends, on a failure as well.
  bool used_passphrase = false;
  {
    KVX_ASSIGN_OR_RETURN(const Credentials creds, readCredentials());
    // Noted now because the credentials are gone by the time the reminder at the end is printed.
    used_passphrase = !creds.passphrase->empty();

    newline();
    PrintColored("🔐 Deriving wallet proof... ", terminal::ColorGreen);
    const SecretString proof_hex(
        deriveProofCLI(creds.secret.get(), creds.passphrase.get(), "wallet"));
    auto proof = crypto::HexDecode(proof_hex.get());
    if (!proof) return Fail("❌ Invalid proof: " + proof.error().message());
    const SecretBytes proof_bytes(std::move(*proof));

    newline();
    // The engine takes the count as typed, so a refusal names that number.
    const int64_t count = words;
    // Starts as a failure because the result needs some value before the mode is chosen; both
    // branches replace it.
    Result<std::string> derived = Fail("unset");
    if (CurrentMode == "kvx41") {
      PrintColored("💰 Deriving wallet mnemonic... ", terminal::ColorGreen);
      derived = core::DeriveMnemonicFromEntropy(proof_bytes.get(), count);
    } else {
      PrintColored("💰 Deriving BIP-39 wallet mnemonic... ", terminal::ColorGreen);
      // For 12 words the first 16 proof bytes serve as entropy, for 24 the first 32; a shorter
      // proof would be stretched with SHAKE256.
      derived = core::DeriveBIP39MnemonicFromEntropy(proof_bytes.get(), count);
    }
    if (!derived) return Fail("❌ Failed to derive wallet: " + derived.error().message());
    const SecretString mnemonic(std::move(*derived));

    newline();
    terminal::PrintDoubleRule();
    outf("💰 WALLET MNEMONIC (%lld words)\n", static_cast<long long>(words));
    terminal::PrintDoubleRule();
    newline();
    PrintColored("⚠️  This mnemonic is for WALLET use ONLY!\n", terminal::ColorRed);
    PrintColored("⚠️  Do NOT use for identity verification!\n", terminal::ColorRed);
    newline();

    terminal::DisplayMnemonicInteractive(mnemonic.get(), CurrentMode);
  }

  newline();
  PrintColored("✅ Done. Memory zeroed.\n", terminal::ColorGreen);
  PrintColored("💡 Store this securely for wallet recovery.\n", terminal::ColorCyan);
  if (used_passphrase) {
    PrintColored("⚠️  You used a passphrase - you MUST remember it!\n", terminal::ColorRed);
  }
  return Ok();
}

}  // namespace kvx::cli
