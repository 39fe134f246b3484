#include "internal/kvx41/terminal/terminal.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/kvx41/terminal/terminal_internal.h"

namespace kvx::terminal {
namespace {

TEST(StripAnsiTest, RemovesEscapeSequencesOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {std::string(ColorGreen) + "word" + std::string(ColorReset), "word"},
      {"plain text, no escapes", "plain text, no escapes"},
      {"", ""},
      {"tail\x1b", "tail"},                                      // lone escape at the end
      {"tail\x1b[38;5", "tail"},                                 // unterminated sequence
      {"a\x1b[2J\x1b[Hb", "ab"},                                 // two in a row
      {"\x1b[?1049hscreen\x1b[?25l", "screen"},                  // private-mode sequences
      {"caf\xc3\xa9 \xe2\x96\x88", "caf\xc3\xa9 \xe2\x96\x88"},  // UTF-8 untouched
      {"x\x1bmy", "xy"},  // the letter right after ESC ends it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stripANSI(c.in), c.want) << "input: " << c.in;
  }
}

TEST(ColoredTest, WrapsOnlyWithAnsi) {
  EXPECT_EQ(colored("hi", ColorRed, true), "\x1b[38;5;196mhi\x1b[0m");
  // Without ANSI the text is kept as it is, its own sequences included.
  EXPECT_EQ(colored("a\x1b[0mb", ColorRed, false), "a\x1b[0mb");
}

TEST(ClearScreenTextTest, FiftyEmptyLinesWithoutAnsi) {
  EXPECT_EQ(clearScreenText(true), "\x1b[2J\x1b[H");
  EXPECT_EQ(clearScreenText(false), std::string(50, '\n'));
}

}  // namespace
}  // namespace kvx::terminal
