#pragma once
// Product banner and usage text of the terminal program. Both show the
// given mode ("kvx41" or "bip39") in the mode tag and write to standard
// output through the terminal layer (thread-safe, coloured only with ANSI
// support except for the tag, which always carries its colour).

#include <span>
#include <string_view>

namespace kvx::terminal {

// Prints the banner with the security notice, ending with an empty line.
void PrintBanner(std::string_view mode);

// One line of the usage text's command list: the command word and what the
// command does.
struct UsageCommand {
  std::string_view word;
  std::string_view summary;
};

// Prints the help text: synopsis, current mode, the given command list (in
// its order), options, word counts, identity formats and examples.
void PrintUsage(std::string_view mode, std::span<const UsageCommand> commands);

}  // namespace kvx::terminal
