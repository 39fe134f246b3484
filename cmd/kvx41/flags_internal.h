#pragma once
// Value parsers and formatters behind OptionSet; shared with the option
// kinds of this directory and their tests.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx::cmd {

// 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
Result<bool> ParseBoolText(std::string_view text);
// Optional sign, then decimal digits or a 0x/0o/0b prefix (either case) with
// digits of that base. Fails with "invalid syntax" or "value out of range".
Result<int64_t> ParseIntText(std::string_view text);
// Optional sign and decimal digits only (leading zeros allowed).
Result<int64_t> ParseDecimalText(std::string_view text);
// A signed sequence of decimal numbers (with optional fraction) each followed
// by a unit: ns, us, µs, ms, s, m, h. "0" alone is zero.
Result<std::chrono::nanoseconds> ParseDurationText(std::string_view text);
// The inverse form: "1h0m0s", "1m30s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace kvx::cmd
