/*
 * Checks the text of a batch screen and of the countdown line without a terminal or any waiting.
 * Two tests compare a whole screen byte for byte, once with ANSI and once without. The others cut
 * a screen down to its grid lines, or search it for words and prompts, to check masking, padding
 * and the choice of prompt for many batches.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::terminal {
namespace {

// Takes a string as its unit because the block characters are several bytes long in UTF-8, which
// the fill constructor of std::string cannot repeat.
std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

// 15 is the cell width in characters, not bytes: each block takes 3 bytes, so this string is 45
// bytes long.
const std::string kMasked = repeat("█", 15);
const std::string kHidden = repeat("░", 15);

// Two digits keep one word from being part of another up to 99 words. With "w1" and "w10", a
// search for the first would also find the second.
std::vector<std::string> numberedWords(size_t n) {
  std::vector<std::string> words;
  for (size_t i = 1; i <= n; ++i) words.push_back(Sprintf("w%02zu", i));
  return words;
}

// The grid lines: those between the first and second double rule, without
// the empty line before the second rule.
std::vector<std::string> gridLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  std::string line;
  int rules = 0;
  while (std::getline(in, line)) {
    // Searches within the line, because with ANSI the rule has colour sequences around it.
    if (line.find(DoubleRule) != std::string::npos) {
      ++rules;
      continue;
    }
    // The header comes while rules is 0 and the prompt once it is 2, so only lines in between are
    // kept.
    if (rules == 1 && !line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(ComposeBatchScreenTest, LastBatchWithoutAnsi) {
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta"};
  const std::string rule(DoubleRule);
  // Four words make (4 + 2) / 3 = 2 batches, and index 1 is shown as 2/2. Without ANSI the screen
  // is cleared by 50 line breaks; one more follows in both forms.
  const std::string want =
      std::string(50, '\n') + "\n" +
      "🔐 YOUR MNEMONIC (4 WORDS) \x1b[38;5;208m[BIP-39]\x1b[0m - Batch 2/2\n" + rule + "\n" +
      "  1. " + kMasked + "    2. " + kMasked + "    3. " + kMasked + "  \n" +
      "  4. delta            \n" +  // padded to 15 characters, then two spaces
      "\n" + rule + "\n\n" + "⚠️  Final batch - Press ENTER to clear and exit\n";
  EXPECT_EQ(composeBatchScreen(words, 1, "bip39", false), want);
}

TEST(ComposeBatchScreenTest, FirstBatchWithAnsi) {
  const std::vector<std::string> words = {"solo", "next"};
  const std::string y(ColorYellow), r(ColorReset), p(ColorPurple), c(ColorCyan);
  const std::string rule(DoubleRule);
  // Two words fill a single batch that is both first and last, and no third cell is drawn. The
  // tag's reset also ends the header's cyan, so the batch number after it has no colour.
  const std::string want = "\x1b[2J\x1b[H\n" + c + "🔐 YOUR MNEMONIC (2 WORDS) " + c + "[KVX-41]" +
                           r + " - Batch 1/1" + r + "\n" + p + rule + r + "\n" + y + "  1." + r +
                           " " + std::string(ColorWhite) + "solo           " + r + "  " + y +
                           "  2." + r + " " + std::string(ColorWhite) + "next           " + r +
                           "  \n" + "\n" + p + rule + r + "\n\n" + y +
                           "⚠️  Final batch - Press ENTER to clear and exit" + r + "\n";
  EXPECT_EQ(composeBatchScreen(words, 0, "kvx41", true), want);
}

// Every batch of 9 and 10 words: only the current batch's words appear,
// earlier positions are masked, later ones hidden, every row is drawn.
TEST(ComposeBatchScreenTest, BatchesShowOnlyTheirOwnWords) {
  // Nine words fill 3 batches exactly; ten need a fourth that holds one word.
  for (const size_t n : {size_t{9}, size_t{10}}) {
    const std::vector<std::string> words = numberedWords(n);
    const size_t batches = batchCount(n);
    for (size_t b = 0; b < batches; ++b) {
      SCOPED_TRACE(Sprintf("n=%zu batch=%zu", n, b));
      for (const bool ansi : {false, true}) {
        const std::string screen = composeBatchScreen(words, b, "kvx41", ansi);
        EXPECT_NE(screen.find(Sprintf("- Batch %zu/%zu", b + 1, batches)), std::string::npos);
        for (size_t p = 0; p < n; ++p) {
          // Position 4, for example, belongs to batch 4 / 3 = 1, counted from zero.
          const bool current = p / 3 == b;
          EXPECT_EQ(screen.find(words[p]) != std::string::npos, current) << words[p];
        }
        const std::vector<std::string> grid = gridLines(screen);
        // Must stop here on a mismatch, since the rows are indexed next.
        ASSERT_EQ(grid.size(), batches);
        for (size_t row = 0; row < batches; ++row) {
          const std::string& line = grid[row];
          // Looks at the first cell of each row, the one that exists even in a short last row:
          // with ten words, row 3 has only words[9].
          const std::string expected_cell = row < b ? kMasked : row == b ? words[3 * row] : kHidden;
          EXPECT_NE(line.find(expected_cell), std::string::npos) << line;
        }
        const bool last = b + 1 == batches;
        EXPECT_EQ(screen.find("Press ENTER for next 3 words") != std::string::npos, !last);
        EXPECT_EQ(screen.find("Final batch") != std::string::npos, last);
      }
    }
  }
  // Ten words: the fourth row holds the tenth word alone.
  const std::string screen = composeBatchScreen(numberedWords(10), 3, "kvx41", false);
  // The number is right-aligned to 3 characters. "w10" gets 12 spaces of padding and then the 2
  // that end a cell.
  EXPECT_EQ(gridLines(screen).back(), " 10. w10              ");
}

TEST(ComposeBatchScreenTest, PadsByCharactersAndKeepsLongWordsWhole) {
  struct Case {
    std::string word;
    std::string cell;  // the first grid line, without ANSI
  };
  const Case cases[] = {
      // 3 characters in 6 bytes: padded by 12 spaces, not 9.
      {"\xc3\xa4\xc3\xb6\xc3\xbc", "  1. \xc3\xa4\xc3\xb6\xc3\xbc" + std::string(12, ' ') + "  "},
      {"exactlyfifteen!", "  1. exactlyfifteen!  "},
      {"averyveryverylongword", "  1. averyveryverylongword  "},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> grid =
        gridLines(composeBatchScreen({c.word}, 0, "bip39", false));
    ASSERT_EQ(grid.size(), 1u);
    EXPECT_EQ(grid[0], c.cell);
  }
  // A long word pushes the rest of its row to the right.
  const std::vector<std::string> grid =
      gridLines(composeBatchScreen({"averyveryverylongword", "b", "c"}, 0, "bip39", false));
  // The first word has 21 characters, 6 more than the cell width, so the next cells start 6
  // columns later than usual.
  EXPECT_EQ(grid[0], "  1. averyveryverylongword    2. b                  3. c                ");
}

TEST(CountdownLineTest, CarriesItsColourAndNoLineEnd) {
  // The carriage return puts each new countdown over the old one. The trailing spaces cover the
  // character left behind when the count drops from 10 to 9.
  EXPECT_EQ(countdownLine(18, false),
            "\r   \x1b[38;5;226m⏱  Auto-exit in 18 seconds if idle...\x1b[0m    ");
  EXPECT_EQ(countdownLine(1, true),
            "\r   \x1b[38;5;226m⏱  Auto-exit in 1 seconds... (Enter to exit now)\x1b[0m    ");
}

}  // namespace
}  // namespace kvx::terminal
