#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/terminal/terminal.h"

namespace kvx::cli {

Result<Credentials> readCredentials() {
  Credentials c;
  newline();
  // Input ended at a terminal (^D): refused like an empty secret.
  c.secret.get() = terminal::ReadPassword({"🔑 Enter your Master Secret: ", terminal::ColorYellow})
                       .value_or(std::string());
  if (auto ok = core::ValidateSecret(c.secret.get()); !ok) {
    return Fail("❌ " + ok.error().message());
  }
  newline();
  Result<std::string> passphrase = terminal::ReadPassword(
      {"🔑 Optional passphrase (press Enter to skip): ", terminal::ColorYellow});
  if (!passphrase.has_value()) {
    // ^D is not "no passphrase": deriving without one would show another
    // wallet than the one asked for.
    return Fail("❌ No passphrase read: " + passphrase.error().message());
  }
  c.passphrase.get() = std::move(*passphrase);
  return c;
}

}  // namespace kvx::cli
