/*
 * Checks readNumber against a table of typed answers, covering blanks, signs, trailing text,
 * missing digits and both ends of the int64_t range.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/kvx41/cli/cli_internal.h"

namespace kvx::cli {
namespace {

TEST(ReadNumber, LeadingIntegerOrNothing) {
  struct Case {
    std::string answer;
    std::optional<int64_t> want;
  };
  // Comparing optionals keeps "nothing read" apart from a real 0. The values past 2^64 matter
  // because a wrapped result could look valid: 18446744073709551621 would come out as 5.
  const Case cases[] = {
      {"42", 42},
      {" \t7 words", 7},
      {"+5", 5},
      {"-12abc", -12},
      {"007", 7},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {" - 3", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      // Too large to hold: nothing is read, never a wrapped-around value.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551621", std::nullopt},  // 2^64 + 5
      {"20000000000000000000", std::nullopt},
      {"99999999999999999999999999999999 words", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readNumber(c.answer), c.want) << '"' << c.answer << '"';
  }
}

}  // namespace
}  // namespace kvx::cli
