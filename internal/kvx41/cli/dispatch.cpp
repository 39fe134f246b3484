#include <map>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/commands.h"
#include "internal/kvx41/terminal/banner.h"

namespace kvx::cli {

void RunWithCommand(const std::string& command, const std::vector<std::string>& /*args*/) {
  static const std::map<std::string, void (*)()> kCommands = {
      {"generate", handleGenerate},   {"identity", handleIdentity}, {"device", handleDevice},
      {"wallet", handleWallet},       {"verify", handleVerify},     {"validate", handleValidate},
      {"help", terminal::PrintUsage},
  };
  const auto it = kCommands.find(command);
  if (it == kCommands.end()) {
    outf("❌ Unknown command: %s\n", command.c_str());
    terminal::PrintUsage();
    ExitNow(1);
  }
  it->second();
}

}  // namespace kvx::cli
