#pragma once
// The program entry of kvx41 and the pieces it runs in the background.

#include <chrono>
#include <stop_token>
#include <string>

#include "pkg/shared/base/error.h"

namespace kvx::cmd {

// Runs the program with its command-line arguments (argv[0] is the program
// name) and ends the process with its status: 0 for success, help and
// version, 1 for failures, 2 for malformed options. Never returns.
[[noreturn]] void Main(int argc, char** argv);

// The first non-loopback IPv4 address of the host (IPv4-mapped IPv6
// addresses count), or "127.0.0.1" when there is none. Fails only when the
// interface addresses cannot be listed.
Result<std::string> getLocalIP();

// Body of the periodic integrity task: one period after start and every
// period after that it re-verifies the word lists and logs the outcome and
// any complaint of the engine's integrity status. Ticks that fall due while
// a check runs are skipped. Returns only when stop is requested (or at once
// when period is not positive).
void startPeriodicIntegrityCheck(std::chrono::nanoseconds period, std::stop_token stop = {});

}  // namespace kvx::cmd
