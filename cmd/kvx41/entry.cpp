#include "cmd/kvx41/entry.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "cmd/kvx41/entry_internal.h"
#include "cmd/kvx41/flags.h"
#include "cmd/kvx41/options.h"
#include "internal/kvx41/audit/logger.h"
#include "internal/kvx41/cli/commands.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/web/registration/token_store.h"
#include "internal/kvx41/web/server.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/hardening.h"
#include "pkg/shared/base/log.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/wordlists/wordlists.h"

namespace kvx::cmd {
namespace {

// The first thing the program does: the word lists must verify and load, or
// nothing runs.
void checkWordlists() {
  Logf("🔐 Verifying wordlist integrity...");
  if (Status st = wordlists::VerifyWordlists(); !st.has_value()) {
    Fatalf("❌ CRITICAL: Wordlist verification failed: %s\n", st.error().message().c_str());
  }
  if (Status st = core::EnsureWordlistLoaded(); !st.has_value()) {
    Fatalf("❌ CRITICAL: Failed to load wordlists: %s\n", st.error().message().c_str());
  }
  const auto info = wordlists::GetWordlistInfo();
  if (!info.has_value()) {
    Logf("⚠️  Warning: Could not get wordlist info: %s", info.error().message().c_str());
    return;
  }
  const auto count = [&](const char* name) -> long long {
    const auto it = info->find(name);
    return it == info->end() ? 0 : static_cast<long long>(it->second.count);
  };
  Logf("✅ Wordlists verified: firstname=%lld, lastname=%lld, fingerprint=%lld", count("firstname"),
       count("lastname"), count("fingerprint"));
}

// The memory-hard derivations must not run on a block compression that
// gives wrong answers: the words they make would be wrong forever.
void checkArgon2() {
  if (Status st = crypto::Argon2idSelfCheck(); !st.has_value()) {
    Fatalf("❌ CRITICAL: Argon2id self-check failed, refusing to derive anything: %s\n",
           st.error().message().c_str());
  }
}

}  // namespace

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Main(int argc, char** argv) {
  // Before any thread starts: a signal must reach the interrupt task, never
  // a worker thread whose default action would end the process unrestored.
  cli::BlockInterruptSignals();
  // Before anything can hold a secret: no core file, no reading of this
  // process's memory by another process.
  if (Status st = HardenProcess(); !st.has_value()) {
    Fatalf("❌ CRITICAL: cannot protect process memory: %s\n", st.error().message().c_str());
  }
  // Process initialisation: a failure is reported here and acted on by the
  // verification below.
  if (Status st = wordlists::InitWordlists(); !st.has_value()) {
    printOut(Sprintf("⚠️  Warning: Wordlist verification failed at init: %s\n",
                     st.error().message().c_str()));
  }
  checkWordlists();
  checkArgon2();
  std::shared_ptr<web::RegistrationState> registrations =
      web::loadTokens(std::string(web::kDefaultTokenDir));

  Options opts;
  OptionSet options("kvx41");
  DeclareOptions(options, opts);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A help request anywhere, even after the command, wins over everything.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      cli::PrintUsage();  // no mode chosen yet: the default
      ExitNow(0);
    }
  }

  switch (options.Parse(args)) {
    case OptionSet::Outcome::kParsed:
      break;
    case OptionSet::Outcome::kHelp:
      std::fputs(options.Usage().c_str(), stderr);
      ExitNow(0);
    case OptionSet::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", options.Error().c_str(), options.Usage().c_str());
      ExitNow(2);
  }
  // The option's text is never used: every command asks for its passphrase.
  Wipe(opts.passphrase);

  if (opts.version) {
    printOut(Sprintf("%s v%s\n", kProductName, kVersion));
    ExitNow(0);
  }
  if (opts.mode != "kvx41" && opts.mode != "bip39") {
    printOut(Sprintf("❌ Invalid mode: %s (must be kvx41 or bip39)\n", opts.mode.c_str()));
    ExitNow(1);
  }
  cli::CurrentMode = opts.mode;
  cli::DebugEnabled = opts.debug;

  terminal::Init();
  terminal::SaveState();
  cli::SetupSignalHandler();
  audit::Logger logger(true);

  if (!opts.web.empty()) runWebMode(opts, logger, std::move(registrations));
  runTerminalMode(opts, options.Remaining(), logger);
}

}  // namespace kvx::cmd
