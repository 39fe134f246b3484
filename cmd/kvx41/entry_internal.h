#pragma once
// Pieces of the program entry shared by its own files and tests.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::audit {
class Logger;
}

namespace kvx::web {
struct RegistrationState;
}

namespace kvx::cmd {

struct Options;

// Writes text to standard output at once (stdio, flushed).
void printOut(std::string_view text);

// The two ways of running after start-up. Both end the process.
[[noreturn]] void runWebMode(const Options& opts, audit::Logger& logger,
                             std::shared_ptr<web::RegistrationState> registrations);
[[noreturn]] void runTerminalMode(const Options& opts, const std::vector<std::string>& command,
                                  audit::Logger& logger);

}  // namespace kvx::cmd
