#pragma once
// Helpers shared by the terminal layer's own files.

#include <termios.h>

#include <mutex>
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

// The lock every write to standard output is made under.
std::mutex& outputMutex();

// Writes text as it is and flushes; the caller holds outputMutex().
void writeLocked(std::string_view text);

// Writes text under the output lock and records, in the same step, whether
// the screen now shows the display's words (the display's own screen is
// entered or left).
void writeDisplayScreen(std::string_view text, bool words_shown);

// Whether the screen shows the display's words; the caller holds
// outputMutex().
bool wordsShownLocked();

// Whether the alternate screen is used (decided by Init).
bool isAltScreenSupported();

// Whether this process may use the terminal on standard input now: it is in
// the terminal's foreground process group, or the terminal is not its
// controlling terminal (no job control applies).
bool inForeground();

// Drops input typed ahead and not yet read, when standard input is a
// terminal; keys pressed before a prompt appeared never answer it.
void flushTypedAhead();

// The hidden read's terminal modes. enterHiddenMode switches to `quiet`,
// dropping input typed ahead, and remembers both modes so that job control
// can put the terminal back while the process is stopped and switch echo off
// again when it continues; leaveHiddenMode sets `outer` again and forgets
// them. enterHiddenMode returns errno on failure, 0 on success.
int enterHiddenMode(const termios& quiet, const termios& outer);
void leaveHiddenMode();
bool hiddenModeActive();
// Before a stop: the saved attributes, or the hidden read's outer ones.
void restoreForStop();
// After a continue: the hidden read's quiet mode again, if one is running.
void reapplyHiddenMode();

// Wakes the display's current batch to draw its screen again (the process
// was continued after a stop). Harmless when no batch waits.
void requestRedraw();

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
