#pragma once
// Product banner and usage text of the terminal program. Both follow the
// mode in kvx::core::CurrentMode for the mode tag and write to standard
// output through the terminal layer (thread-safe, coloured only with ANSI
// support except for the tag, which always carries its colour).

namespace kvx::terminal {

// Prints the banner with the security notice, ending with an empty line.
void PrintBanner();

// Prints the help text: synopsis, current mode, commands, options, word
// counts, identity formats and examples.
void PrintUsage();

}  // namespace kvx::terminal
