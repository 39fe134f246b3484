/*
 * Binds each command-line option to its field in Options; the order of the calls is the order
 * shown in the usage text.
 */
#include "cmd/kvx41/options.h"

namespace kvx::cmd {

void DeclareOptions(OptionSet& set, Options& opts) {
  using std::chrono::hours;
  set.Text(&opts.mode, "mode", "kvx41", "Generation mode: kvx41 or bip39");
  // Custom takes no default, so identity keeps its empty Type until the option is given, which
  // tells later code that none was chosen.
  set.Custom(&opts.identity, "identity", "Identity in format: " + IdentityFormat());
  set.Int(&opts.words, "words", 0, "Word count for wallet");
  set.Text(&opts.passphrase, "passphrase", "",
           "Passphrase for wallet/identity generation (CLI mode only)");
  set.Int(&opts.stretch, "stretch", 0, "Extra stretching factor for KVX-41");
  set.Bool(&opts.debug, "debug", false, "Enable debug output");
  set.Text(&opts.web, "web", "", "Web server mode: internal (local) or external (all interfaces)");
  set.Bool(&opts.trust_proxy, "trust-proxy", false, "Trust reverse proxy");
  set.Text(&opts.external_url, "external-url", "",
           "External URL when behind reverse proxy e.g., https://kvx.example.com");
  set.Text(&opts.listen, "listen", "", "Custom listen address");
  set.Bool(&opts.version, "version", false, "Show version");
  set.Bool(&opts.dev, "dev", false, "Development mode - serve frontend from disk");
  // One hour is converted to nanoseconds here; in web mode zero or a negative value turns the
  // periodic check off.
  set.Duration(&opts.verify_interval, "verify-interval", hours(1),
               "Wordlist re-verification interval");
}

}  // namespace kvx::cmd
