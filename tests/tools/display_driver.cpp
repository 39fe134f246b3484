// Test driver for the terminal layer. It runs the real terminal operations
// with arguments from the command line so end-to-end tests can drive them
// through a pseudo-terminal, a pipe or a file.
//
//   display_driver display <mnemonic> <mode>   the interactive display
//   display_driver password                    ReadPassword, then ReadLine
//   display_driver primitives                  WriteString, PrintColored,
//                                              ClearScreen once each
//
// Every mode starts like the program does (Init, SaveState) and ends with
// Reset and the line "DRIVER-DONE".

#include <cstdio>
#include <string>
#include <string_view>

#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/crypto.h"
#include "pkg/shared/base/secret.h"

namespace term = kvx::terminal;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: display_driver display|password|primitives ...\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  term::Init();
  term::SaveState();

  if (mode == "display" && argc == 4) {
    term::DisplayMnemonicInteractive(argv[2], argv[3]);
  } else if (mode == "password") {
    std::string secret = term::ReadPassword({"secret> ", {}}).value_or(std::string());
    kvx::WipeOnExit wipe(secret);
    const std::string next = term::ReadLine();
    // Hex keeps the typed text out of the transcript as plain characters.
    term::WriteString("PASSWORD=" + kvx::crypto::HexEncode(kvx::crypto::AsBytes(secret)) + "\n");
    term::WriteString("NEXT=[" + next + "]\n");
  } else if (mode == "primitives") {
    term::WriteString("[\x1b[31mW\x1b[0m]");
    term::PrintColored("P", term::ColorRed);
    term::ClearScreen();
  } else {
    std::fprintf(stderr, "display_driver: bad arguments\n");
    return 2;
  }
  term::Reset();
  term::WriteString("DRIVER-DONE\n");
  return 0;
}
