#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/core/bip39.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/kvx41.h"
#include "internal/kvx41/core/settings.h"
#include "internal/kvx41/terminal/banner.h"
#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/secret.h"

namespace kvx::cli {
namespace {

using terminal::PrintColored;

// Asks for the word count unless the --words option gave one.
int64_t walletWordCount() {
  int64_t count = core::CurrentMode == "kvx41" ? 27 : 24;
  if (WalletWords >= 1) return WalletWords;
  newline();
  PrintColored(Sprintf("📏 Word count (default %lld): ", static_cast<long long>(count)),
               terminal::ColorYellow);
  const std::string answer = terminal::ReadLine();
  if (!answer.empty()) {
    if (auto n = readNumber(answer)) count = *n;
  }
  return count;
}

}  // namespace

void handleWallet() {
  terminal::PrintBanner();
  newline();
  PrintColored("💰 WALLET MNEMONIC GENERATOR [Mode: " + modeUpper() + "]", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();

  const int64_t words = walletWordCount();

  Credentials creds = readCredentials();
  SecretString& secret = creds.secret;
  SecretString& passphrase = creds.passphrase;
  const bool used_passphrase = !passphrase.get().empty();

  SecretString proof_hex;
  SecretBytes proof_bytes;
  // Every failure below ends the process without unwinding; wipe first.
  auto fail = [&](std::string_view message) {
    Wipe(secret.get());
    Wipe(passphrase.get());
    Wipe(proof_hex.get());
    Wipe(proof_bytes.get());
    failWith(message);
  };

  newline();
  PrintColored("🔐 Deriving wallet proof... ", terminal::ColorGreen);
  proof_hex.get() = deriveProofCLI(secret.get(), passphrase.get(), "wallet");
  auto proof = crypto::HexDecode(proof_hex.get());
  if (!proof) fail("❌ Invalid proof: " + proof.error().message());
  proof_bytes.get() = std::move(*proof);

  newline();
  // The engine takes the count as typed, so a refusal names that number.
  const int64_t count = words;
  Result<std::string> mnemonic = Fail("unset");
  if (core::CurrentMode == "kvx41") {
    PrintColored("💰 Deriving wallet mnemonic... ", terminal::ColorGreen);
    mnemonic = core::DeriveMnemonicFromEntropy(proof_bytes.get(), count);
  } else {
    PrintColored("💰 Deriving BIP-39 wallet mnemonic... ", terminal::ColorGreen);
    mnemonic = core::DeriveBIP39MnemonicFromEntropy(proof_bytes.get(), count);
  }
  if (!mnemonic) fail("❌ Failed to derive wallet: " + mnemonic.error().message());

  newline();
  terminal::PrintDoubleRule();
  outf("💰 WALLET MNEMONIC (%lld words)\n", static_cast<long long>(words));
  terminal::PrintDoubleRule();
  newline();
  PrintColored("⚠️  This mnemonic is for WALLET use ONLY!\n", terminal::ColorRed);
  PrintColored("⚠️  Do NOT use for identity verification!\n", terminal::ColorRed);
  newline();

  terminal::DisplayMnemonicInteractive(*mnemonic, core::CurrentMode);
  Wipe(*mnemonic);
  Wipe(secret.get());

  newline();
  PrintColored("✅ Done. Memory zeroed.\n", terminal::ColorGreen);
  PrintColored("💡 Store this securely for wallet recovery.\n", terminal::ColorCyan);
  if (used_passphrase) {
    PrintColored("⚠️  You used a passphrase - you MUST remember it!\n", terminal::ColorRed);
  }
}

}  // namespace kvx::cli
