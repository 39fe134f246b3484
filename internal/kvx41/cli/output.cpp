/*
 * Writes the commands' text to standard output, renders the current mode as text and colour, and
 * parses typed numbers. Both writers flush after each call, so a prompt without a line end shows
 * at once.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/terminal/terminal.h"

namespace kvx::cli {

void out(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void outf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

void newline() { out("\n"); }

std::string modeUpper() {
  std::string m = CurrentMode;
  // toupper is undefined for negative values other than EOF, hence the unsigned char parameter.
  std::transform(m.begin(), m.end(), m.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return m;
}

std::string_view modeTagColor() {
  return CurrentMode == "kvx41" ? terminal::ColorCyan : terminal::ColorOrange;
}

std::string_view modeTagText() { return CurrentMode == "kvx41" ? "[KVX-41]" : "[BIP-39]"; }

std::optional<int64_t> readNumber(std::string_view answer) {
  size_t i = 0;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
  bool negative = false;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) {
    negative = answer[i] == '-';
    ++i;
  }
  const size_t digits_start = i;
  // Checked before each step, so a long run of digits never wraps around.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  uint64_t value = 0;
  while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') {
    const auto digit = static_cast<uint64_t>(answer[i] - '0');
    // Tests value * 10 + digit > limit without computing it. For "9223372036854775808" the last
    // step has value 922337203685477580 and digit 8: (limit - 8) / 10 is 922337203685477579, so it
    // is refused; with a minus sign the limit is one higher and it passes.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++i;
  }
  if (i == digits_start) return std::nullopt;
  // The magnitude 2^63 has no positive int64_t, so it is mapped straight to INT64_MIN instead of
  // being cast and negated.
  if (negative)
    return value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

}  // namespace kvx::cli
