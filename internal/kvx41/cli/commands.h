#pragma once
// The terminal program's commands: dispatch by command word and the
// interrupt handling that restores the terminal on Ctrl+C.

#include <string>
#include <vector>

#include "pkg/shared/base/error.h"

namespace kvx::cli {

// Blocks SIGINT, SIGTERM, SIGQUIT, SIGTSTP and SIGCONT for the calling thread
// (and every thread it creates afterwards) and starts the task that takes
// them. The first interrupt (SIGINT, SIGTERM, SIGQUIT) restores the terminal,
// wipes the start-up secret and ends the process with status 1. ^Z (SIGTSTP)
// leaves the terminal clean (display words wiped, echo back on) before the
// process stops; SIGCONT puts a hidden prompt's no-echo mode or the current
// display batch back. Call once, from the main thread, before any other
// thread is started. Returns at once.
void SetupSignalHandler();

// Blocks the signals SetupSignalHandler's task takes in the calling thread,
// so that every thread it starts later (the Argon2 lanes among them)
// inherits the mask and the signals wait for the task. Called first thing at
// start.
void BlockInterruptSignals();

// Runs the command named by `command`, a word of the command table in
// dispatch.cpp (exact, case-sensitive). `args` are accepted and not used.
// Fails with kind kInvalidArgument and "❌ Unknown command: <word>" for an
// unknown word (to be shown with the usage text); any other failure is the
// command's message to show in red. A failure may quote typed words: wipe it
// once it is shown. Never ends the process.
Status RunWithCommand(const std::string& command, const std::vector<std::string>& args);

// Prints the usage text in the current mode; its command list comes from
// the command table.
void PrintUsage();

}  // namespace kvx::cli
