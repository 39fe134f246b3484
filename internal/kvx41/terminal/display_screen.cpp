// The text of one batch of the interactive display, built as a plain string
// so the display writes each screen in one piece.

#include <string>

#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::terminal {
namespace {

constexpr size_t kBatchSize = 3;
constexpr size_t kCellWidth = 15;  // in characters

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

// One grid cell: number, then the text left-aligned in kCellWidth characters
// (longer texts are kept whole), then two spaces.
void appendCell(std::string& out, size_t position, std::string_view text, std::string_view color,
                bool ansi) {
  const std::string number = Sprintf("%3zu.", position + 1);
  if (ansi) {
    out.append(ColorYellow).append(number).append(ColorReset).append(" ").append(color);
  } else {
    out.append(number).append(" ");
  }
  out.append(text);
  const size_t chars = CountRunes(text);
  if (chars < kCellWidth) out.append(kCellWidth - chars, ' ');
  if (ansi) out.append(ColorReset);
  out.append("  ");
}

}  // namespace

ModeTag modeTag(std::string_view mode) {
  if (mode == "kvx41") return {"[KVX-41]", ColorCyan};
  return {"[BIP-39]", ColorOrange};
}

size_t batchCount(size_t n) { return (n + kBatchSize - 1) / kBatchSize; }

std::string composeBatchScreen(const std::vector<std::string>& words, size_t batch,
                               std::string_view mode, bool ansi) {
  static const std::string masked = repeat("█", kCellWidth);
  static const std::string hidden = repeat("░", kCellWidth);
  const size_t n = words.size();
  const size_t batches = batchCount(n);
  const ModeTag tag = modeTag(mode);

  // Reserve enough up front: the text holds words of the mnemonic and should
  // leave no stray copies behind in memory that grew and was freed.
  size_t word_bytes = 0;
  for (const std::string& w : words) word_bytes += w.size();
  std::string out;
  out.reserve(1024 + n * 96 + word_bytes);
  out.append(clearScreenText(ansi)).append("\n");

  // The tag carries its own colour and reset, with or without ANSI support.
  const std::string header = Sprintf("🔐 YOUR MNEMONIC (%zu WORDS) %s%s%s - Batch %zu/%zu", n,
                                     std::string(tag.color).c_str(), std::string(tag.text).c_str(),
                                     std::string(ColorReset).c_str(), batch + 1, batches);
  out.append(colored(header, ColorCyan, ansi)).append("\n");
  out.append(colored(DoubleRule, ColorPurple, ansi)).append("\n");

  const size_t first = batch * kBatchSize;
  for (size_t row = 0; row < batches; ++row) {
    for (size_t col = 0; col < kBatchSize; ++col) {
      const size_t p = row * kBatchSize + col;
      if (p >= n) continue;
      if (p < first) {
        appendCell(out, p, masked, ColorGreen, ansi);
      } else if (p < first + kBatchSize) {
        appendCell(out, p, words[p], ColorWhite, ansi);
      } else {
        appendCell(out, p, hidden, ColorGray, ansi);
      }
    }
    out.append("\n");
  }

  out.append("\n");
  out.append(colored(DoubleRule, ColorPurple, ansi)).append("\n");
  out.append("\n");
  if (batch + 1 < batches) {
    out.append(colored(Sprintf("👉 Press ENTER for next %zu words", kBatchSize), ColorYellow, ansi));
  } else {
    out.append(colored("⚠️  Final batch - Press ENTER to clear and exit", ColorYellow, ansi));
  }
  out.append("\n");
  return out;
}

std::string countdownLine(int seconds, bool last_batch) {
  if (last_batch) {
    return Sprintf(
        "\r   \x1b[38;5;226m⏱  Auto-exit in %d seconds... (Enter to exit now)\x1b[0m    ", seconds);
  }
  return Sprintf("\r   \x1b[38;5;226m⏱  Auto-exit in %d seconds if idle...\x1b[0m    ", seconds);
}

}  // namespace kvx::terminal
