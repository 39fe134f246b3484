#include <map>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/commands.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/terminal/banner.h"

namespace kvx::cli {

Status RunWithCommand(const std::string& command, const std::vector<std::string>& /*args*/) {
  static const std::map<std::string, Status (*)()> kCommands = {
      {"generate", handleGenerate},
      {"identity", handleIdentity},
      {"device", handleDevice},
      {"wallet", handleWallet},
      {"verify", handleVerify},
      {"validate", handleValidate},
      {"help",
       [] {
         terminal::PrintUsage(CurrentMode);
         return Ok();
       }},
  };
  const auto it = kCommands.find(command);
  if (it == kCommands.end()) {
    return Fail(Sprintf("❌ Unknown command: %s", command.c_str()), ErrorKind::kInvalidArgument);
  }
  return it->second();
}

}  // namespace kvx::cli
