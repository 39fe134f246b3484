#pragma once
// The terminal program's commands: dispatch by command word and the
// interrupt handling that restores the terminal on Ctrl+C.

#include <string>
#include <vector>

namespace kvx::cli {

// Blocks SIGINT and SIGTERM for the calling thread (and every thread it
// creates afterwards) and starts the task that waits for the first of them,
// then restores the terminal, wipes the start-up secret and ends the process
// with status 1. Call once, from the main thread, before any other thread is
// started. Returns at once.
void SetupSignalHandler();

// Runs the command named by `command` ("generate", "identity", "device",
// "wallet", "verify", "validate", "help"; exact, case-sensitive). An unknown
// word prints an error and the usage text and ends the process with status 1;
// a failing command ends the process with status 1. Returns when the command
// has finished successfully. `args` are accepted and not used.
void RunWithCommand(const std::string& command, const std::vector<std::string>& args);

}  // namespace kvx::cli
