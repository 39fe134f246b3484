#include <string>
#include <vector>

#include "cmd/kvx41/entry_internal.h"
#include "cmd/kvx41/options.h"
#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/cli/commands.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/secret.h"

namespace kvx::cmd {
namespace {

void applyIdentity(const IdentityFlag& identity) {
  if (identity.Type == "user") {
    cli::SelectedUserIndex = identity.Value;
    cli::SelectedDeviceID = 0;
  } else if (identity.Type == "device") {
    cli::SelectedUserIndex = 0;
    cli::SelectedDeviceID = identity.Value;
  } else {
    return;  // no option: the initial values stay
  }
  cli::SelectedIdentityType = identity.Type;
  cli::SelectedIdentityValue = identity.Value;
}

}  // namespace

void runTerminalMode(const Options& opts, const std::vector<std::string>& command,
                     audit::Logger& logger) {
  Result<std::string> read = terminal::ReadNoEchoLine({"Enter master secret: ", {}});
  printOut("\n");
  if (!read.has_value()) {
    Fatalf("Failed to read master secret: %s", read.error().message().c_str());
  }
  std::string secret = std::move(*read);
  // Only the length is checked here; the commands ask for the secret again.
  if (secret.size() < core::kMinSecretBytes) {
    Wipe(secret);
    Fatalf("❌ Master secret must be at least %zu characters", core::kMinSecretBytes);
  }

  applyIdentity(opts.identity);
  cli::WalletWords = opts.words;
  cli::SetStartupSecret(secret);  // takes the secret and leaves `secret` empty

  if (Status st = core::EnsureWordlistLoaded(); !st.has_value()) {
    cli::WipeStartupSecret();
    Fatalf("❌ CRITICAL: Wordlist integrity check failed before command: %s",
           st.error().message().c_str());
  }

  if (command.empty()) {
    cli::PrintUsage();
    terminal::Reset();
    cli::WipeStartupSecret();
    ExitNow(1);
  }

  const std::vector<std::string> command_args(command.begin() + 1, command.end());
  Status ran = cli::RunWithCommand(command.front(), command_args);
  if (ran.has_value()) {
    terminal::Reset();
    (void)logger.Close();
    cli::WipeStartupSecret();
    ExitNow(0);
  }
  // The one place a command's failure is shown: an unknown command word
  // with the usage text, any other failure in red on its own line.
  Error& failure = ran.error();
  if (failure.Is(ErrorKind::kInvalidArgument)) {
    printOut(failure.message() + "\n");
    cli::PrintUsage();
  } else {
    terminal::PrintColored(failure.message(), terminal::ColorRed);
    printOut("\n");
  }
  Wipe(failure);  // it may quote typed words
  cli::WipeStartupSecret();
  ExitNow(1);
}

}  // namespace kvx::cmd
