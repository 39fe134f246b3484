#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/terminal/terminal.h"

namespace kvx::cli {

Credentials readCredentials() {
  Credentials c;
  newline();
  terminal::PrintColored("🔑 Enter your Master Secret: ", terminal::ColorYellow);
  c.secret.get() = terminal::ReadPassword();
  if (auto ok = core::ValidateSecret(c.secret.get()); !ok) {
    Wipe(c.secret.get());
    failWith("❌ " + ok.error().message());
  }
  newline();
  terminal::PrintColored("🔑 Optional passphrase (press Enter to skip): ", terminal::ColorYellow);
  c.passphrase.get() = terminal::ReadPassword();
  return c;
}

}  // namespace kvx::cli
