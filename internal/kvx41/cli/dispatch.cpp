#include <array>
#include <vector>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/commands.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/terminal/banner.h"

namespace kvx::cli {
namespace {

Status printHelp();

// One terminal command: the word that runs it (exact, case-sensitive), its
// handler and its line in the usage text's command list.
struct Command {
  std::string_view word;
  Status (*run)();
  std::string_view summary;  // empty: not listed in the usage text
};

// Every terminal command, in the order the usage text lists them. A new
// command is one row here: the dispatcher finds it by its word and the
// usage text lists it with its summary.
constexpr std::array kCommands{
    Command{"generate", handleGenerate, "Generate Identity (9w) + Wallet (27w/24w)"},
    Command{"wallet", handleWallet, "Generate wallet mnemonic only"},
    Command{"identity", handleIdentity, "Show ZORV ID info"},
    // Left out of the usage text's command list on purpose: the help text
    // keeps its fixed list, which does not name it; the word still runs it.
    Command{"device", handleDevice, ""},
    Command{"verify", handleVerify, "Verify mnemonic is valid"},
    Command{"validate", handleValidate, "Run statistical validation tests"},
    Command{"help", printHelp, "Show this help message"},
};

Status printHelp() {
  PrintUsage();
  return Ok();
}

}  // namespace

void PrintUsage() {
  std::vector<terminal::UsageCommand> listed;
  for (const Command& c : kCommands) {
    if (!c.summary.empty()) listed.push_back({c.word, c.summary});
  }
  terminal::PrintUsage(CurrentMode, listed);
}

Status RunWithCommand(const std::string& command, const std::vector<std::string>& /*args*/) {
  for (const Command& c : kCommands) {
    if (c.word == command) return c.run();
  }
  return Fail(Sprintf("❌ Unknown command: %s", command.c_str()), ErrorKind::kInvalidArgument);
}

}  // namespace kvx::cli
