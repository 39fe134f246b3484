#pragma once
// The banner and usage texts as strings, for the printers and their tests.

#include <span>
#include <string>
#include <string_view>

#include "internal/kvx41/terminal/banner.h"

namespace kvx::terminal {

// The banner for the given mode, with or without ANSI colours.
std::string bannerText(std::string_view mode, bool ansi);

// The usage text for the given mode and command list, with or without ANSI
// colours.
std::string usageText(std::string_view mode, std::span<const UsageCommand> commands, bool ansi);

}  // namespace kvx::terminal
