#pragma once
// Product banner and usage text of the terminal program. Both show the
// given mode ("kvx41" or "bip39") in the mode tag and write to standard
// output through the terminal layer (thread-safe, coloured only with ANSI
// support except for the tag, which always carries its colour).

#include <string_view>

namespace kvx::terminal {

// Prints the banner with the security notice, ending with an empty line.
void PrintBanner(std::string_view mode);

// Prints the help text: synopsis, current mode, commands, options, word
// counts, identity formats and examples.
void PrintUsage(std::string_view mode);

}  // namespace kvx::terminal
