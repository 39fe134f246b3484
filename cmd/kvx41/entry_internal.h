#pragma once
// Pieces of the program entry shared by its own files and tests.

#include <ifaddrs.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::audit {
class Logger;
}

namespace kvx::cmd {

struct Options;

// The first address of the list that has a network mask, is not loopback and
// is IPv4 (four bytes or IPv4-mapped IPv6), in dotted form; nothing when no
// entry qualifies.
std::optional<std::string> pickLocalIPv4(const ifaddrs* list);

// Writes text to standard output at once (stdio, flushed).
void printOut(std::string_view text);

// The two ways of running after start-up. Both end the process.
[[noreturn]] void runWebMode(const Options& opts, audit::Logger& logger);
[[noreturn]] void runTerminalMode(const Options& opts, const std::vector<std::string>& command,
                                  audit::Logger& logger);

}  // namespace kvx::cmd
