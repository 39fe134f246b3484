/*
 * Turns the text of command-line values into booleans, 64-bit integers and nanosecond durations,
 * and writes durations back as text. The integer and duration parsers strip one optional sign,
 * build the size as an unsigned number limited by 2^63, and apply the sign last, so the most
 * negative 64-bit value can be read although its positive twin cannot. Bad input comes back as an
 * invalid-argument failure instead of a clamped value. The functions share no state and can be
 * called in any order.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "cmd/kvx41/flags_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/text.h"

namespace kvx::cmd {
namespace {

// One more than INT64_MAX, so a magnitude equal to it is valid only after a minus sign.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters count on from 10 whatever the base, so the caller must reject values at or above its
// base: 'g' gives 16 and fails even in base 16. The 99 for other characters exceeds every base
// used here.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Signed integer in the given base after the prefix has been removed.
Result<int64_t> parseSigned(std::string_view text, bool allow_prefix) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The sign is already gone, so "-0x10" reads as -16. A leading zero alone does not select octal:
  // "010" is ten.
  if (allow_prefix && s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        break;
    }
    if (base != 10) s.remove_prefix(2);
  }
  // Catches the empty string, a lone sign and a bare prefix such as "0x".
  if (s.empty()) return Fail("invalid syntax", ErrorKind::kInvalidArgument);
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    const int d = digitValue(c);
    if (d >= base) return Fail("invalid syntax", ErrorKind::kInvalidArgument);
    // Division keeps the test itself from overflowing. In base 10 with 922337203685477580 read so
    // far, a next digit 8 gives a limit of 922337203685477580 and passes, while 9 lowers the limit
    // to 922337203685477579 and overflows.
    if (magnitude > (kMaxMagnitude - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;  // keep scanning: a bad digit later is a syntax error
      continue;
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (overflow || (!negative && magnitude == kMaxMagnitude)) {
    return Fail("value out of range", ErrorKind::kInvalidArgument);
  }
  // The subtraction wraps in unsigned arithmetic, so 2^63 becomes INT64_MIN; negating after the
  // cast would overflow a signed integer.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

// Unit lengths in nanoseconds.
uint64_t unitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // The micro sign and the Greek letter mu look alike but are different characters; both are
  // accepted.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  // Zero marks an unknown unit, and the caller must test for it before dividing by the result.
  return 0;
}

// Appends the fraction of v below 10^prec (trailing zeros dropped) and
// returns v / 10^prec.
uint64_t appendFraction(std::string& out, uint64_t v, int prec) {
  // Digits come off the low end and go in at the front. Zeros are skipped only until the first
  // nonzero digit: 1050 with prec 3 appends ".05" and returns 1, while 2000 appends nothing and
  // returns 2.
  std::string digits;
  bool any = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>('0' + v % 10);
    any = any || digit != '0';
    if (any) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (!digits.empty()) out += "." + digits;
  return v;
}

}  // namespace

// Only these exact spellings count; "yes", "tRUE" and the empty string are errors.
Result<bool> ParseBoolText(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return Fail("invalid syntax", ErrorKind::kInvalidArgument);
}

Result<int64_t> ParseIntText(std::string_view text) { return parseSigned(text, true); }

// With prefixes off, "0x10" is a syntax error, since 'x' is no decimal digit.
Result<int64_t> ParseDecimalText(std::string_view text) { return parseSigned(text, false); }

// Reads one or more number-and-unit pairs and adds them up, so "1h30m" and "1.5h" both give 5400
// seconds. Units may repeat and come in any order; a sign is allowed only at the very front.
Result<std::chrono::nanoseconds> ParseDurationText(std::string_view text) {
  const auto invalid = [&] {
    return Fail(Sprintf("invalid duration %s", Quote(text).c_str()), ErrorKind::kInvalidArgument);
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one form that needs no unit; "00" and "0.0" still fail for lack of one.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !isDigit(s[0])) return invalid();
    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      const auto d = static_cast<uint64_t>(s[i] - '0');
      if (whole > (kMaxMagnitude - d) / 10) return invalid();
      whole = whole * 10 + d;
    }
    const bool has_whole = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what fits are ignored.
    uint64_t frac = 0;
    double scale = 1;
    bool has_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool saturated = false;
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        const auto d = static_cast<uint64_t>(s[i] - '0');
        // The limit keeps frac below 2^63. Once a digit is dropped, all later ones are too, and
        // scale stops growing with them, so the digits kept hold their place value.
        if (saturated || frac > (std::numeric_limits<uint64_t>::max() / 2 - d) / 10) {
          saturated = true;
          continue;
        }
        frac = frac * 10 + d;
        scale *= 10;
      }
      has_frac = i > 0;
      s.remove_prefix(i);
    }
    // A point needs a digit on at least one side: "1.s" and ".5s" pass, ".s" does not.
    if (!has_whole && !has_frac) return invalid();
    // Unit: everything up to the next number.
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    if (i == 0) {
      return Fail(Sprintf("missing unit in duration %s", Quote(text).c_str()),
                  ErrorKind::kInvalidArgument);
    }
    const std::string_view unit = s.substr(0, i);
    s.remove_prefix(i);
    const uint64_t unit_ns = unitNanos(unit);
    if (unit_ns == 0) {
      return Fail(
          Sprintf("unknown unit %s in duration %s", Quote(unit).c_str(), Quote(text).c_str()),
          ErrorKind::kInvalidArgument);
    }
    if (whole > kMaxMagnitude / unit_ns) return invalid();
    uint64_t v = whole * unit_ns;
    if (frac > 0) {
      // For "1.5h", frac is 5 and scale is 10, which adds 5 × 360000000000 ns, half an hour. The
      // cast drops any part of a nanosecond, so "1.5ns" gives 1.
      v +=
          static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit_ns) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    total += v;
    if (total > kMaxMagnitude) return invalid();
  }
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  // Checked after the negative case has returned, because 2^63 nanoseconds fits only as a negative
  // duration.
  if (total == kMaxMagnitude) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// Writes forms that ParseDurationText accepts: 1500000 ns becomes "1.5ms" and 90 seconds "1m30s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool negative = n < 0;
  // Negated as unsigned so that INT64_MIN has a magnitude too.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000 * 1000 * 1000) {
    // Below one second: a single unit with a fraction.
    int prec = 0;
    const char* unit = "ns";
    if (u >= 1000 * 1000) {
      prec = 6;
      unit = "ms";
    } else if (u >= 1000) {
      prec = 3;
      unit = "\u00b5s";
    }
    std::string frac;
    const uint64_t whole = appendFraction(frac, u, prec);
    out = std::to_string(whole) + frac + unit;
  } else {
    std::string frac;
    // From here u counts whole seconds; the nanoseconds are in frac.
    u = appendFraction(frac, u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    // Built from right to left. Once a larger unit appears the smaller ones stay, even at zero, so
    // one hour is "1h0m0s". Hours are not folded into days.
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace kvx::cmd
