#pragma once
// Helpers shared by the terminal layer's own files.

#include <string>
#include <string_view>
#include <vector>

namespace kvx::terminal {

// Drops every escape character and everything after it up to and including
// the next ASCII letter; everything else stays.
std::string stripANSI(std::string_view text);

// Writes text to standard output as it is (no stripping), under the output
// lock, and flushes.
void writeOut(std::string_view text);

// Whether the alternate screen is used (decided by Init).
bool isAltScreenSupported();

// color + text + reset when ansi, otherwise the text alone.
std::string colored(std::string_view text, std::string_view color, bool ansi);

// What ClearScreen writes.
std::string clearScreenText(bool ansi);

// The mode tag of a mnemonic and its colour: "[KVX-41]" in cyan for "kvx41",
// "[BIP-39]" in orange for anything else.
struct ModeTag {
  std::string_view text;
  std::string_view color;
};
ModeTag modeTag(std::string_view mode);

// Number of three-word batches for n words.
size_t batchCount(size_t n);

// The whole screen of one batch (0-based), from the screen clear to the
// prompt's line end: header, grid with earlier words masked and later words
// hidden, rules and prompt. Words of other batches never appear in it.
std::string composeBatchScreen(const std::vector<std::string>& words, size_t batch,
                               std::string_view mode, bool ansi);

// One countdown line (carriage return first, no line end).
std::string countdownLine(int seconds, bool last_batch);

}  // namespace kvx::terminal
