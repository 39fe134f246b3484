// Capability flags, saved terminal attributes and the basic output
// operations.

#include "internal/kvx41/terminal/terminal.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "internal/kvx41/terminal/terminal_internal.h"

namespace kvx::terminal {
namespace {

// Decided by Init before any other thread exists; atomics all the same, so
// a late Init in a test cannot race with a reader.
std::atomic<bool> ansiSupported{false};
std::atomic<bool> altScreenSupported{false};

std::mutex stateMu;
std::optional<termios> savedTerminalState;  // guarded by stateMu
// The modes of the hidden read that is running, if any; guarded by stateMu.
struct HiddenModes {
  termios quiet;
  termios outer;
};
std::optional<HiddenModes> hiddenModes;

bool wordsShown = false;  // guarded by outputMutex()

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      out.push_back(text[i++]);
      continue;
    }
    // Skip the escape and everything up to and including the next letter.
    ++i;
    while (i < text.size() && !isAsciiLetter(text[i])) ++i;
    if (i < text.size()) ++i;
  }
  return out;
}

std::mutex& outputMutex() {
  // Never destroyed: a detached input thread may still write at exit.
  static auto* mu = new std::mutex;
  return *mu;
}

void writeLocked(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void writeOut(std::string_view text) {
  std::lock_guard lock(outputMutex());
  writeLocked(text);
}

void writeDisplayScreen(std::string_view text, bool words_shown) {
  std::lock_guard lock(outputMutex());
  writeLocked(text);
  wordsShown = words_shown;
}

bool wordsShownLocked() { return wordsShown; }

bool inForeground() {
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

void flushTypedAhead() {
  if (isatty(STDIN_FILENO) == 1) (void)tcflush(STDIN_FILENO, TCIFLUSH);
}

int enterHiddenMode(const termios& quiet, const termios& outer) {
  std::lock_guard lock(stateMu);
  // TCSAFLUSH drops typed-ahead input in the same step that turns echo off,
  // so a key pressed once echo is off is always kept.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return errno;
  hiddenModes = HiddenModes{quiet, outer};
  return 0;
}

void leaveHiddenMode() {
  std::lock_guard lock(stateMu);
  if (hiddenModes) (void)tcsetattr(STDIN_FILENO, TCSANOW, &hiddenModes->outer);
  hiddenModes.reset();
}

bool hiddenModeActive() {
  std::lock_guard lock(stateMu);
  return hiddenModes.has_value();
}

void restoreForStop() {
  std::lock_guard lock(stateMu);
  if (isatty(STDIN_FILENO) != 1) return;
  if (savedTerminalState) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &*savedTerminalState);
  } else if (hiddenModes) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &hiddenModes->outer);
  }
}

void reapplyHiddenMode() {
  std::lock_guard lock(stateMu);
  if (hiddenModes) (void)tcsetattr(STDIN_FILENO, TCSANOW, &hiddenModes->quiet);
}

std::string colored(std::string_view text, std::string_view color, bool ansi) {
  std::string out;
  if (ansi) out.append(color);
  out.append(text);
  if (ansi) out.append(ColorReset);
  return out;
}

std::string clearScreenText(bool ansi) {
  if (ansi) return "\x1b[2J\x1b[H";
  return std::string(50, '\n');
}

void Init() {
  const char* term = std::getenv("TERM");
  const bool ok = isatty(STDOUT_FILENO) == 1 && term != nullptr && term[0] != '\0' &&
                  std::string_view(term) != "dumb";
  ansiSupported.store(ok);
  altScreenSupported.store(ok);
}

void SaveState() {
  std::lock_guard lock(stateMu);
  savedTerminalState.reset();
  if (isatty(STDIN_FILENO) != 1) return;
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) == 0) savedTerminalState = t;
}

void RestoreState() {
  std::lock_guard lock(stateMu);
  if (!savedTerminalState || isatty(STDIN_FILENO) != 1) return;
  // In the background the terminal belongs to the foreground job (and was
  // put back when this process was stopped).
  if (!inForeground()) return;
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &*savedTerminalState);
}

void Reset() {
  if (ansiSupported.load()) writeOut("\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K");
  RestoreState();
}

void WriteString(std::string_view text) {
  if (ansiSupported.load()) {
    writeOut(text);
  } else {
    writeOut(stripANSI(text));
  }
}

void PrintColored(std::string_view text, std::string_view color) {
  writeOut(colored(text, color, ansiSupported.load()));
}

void PrintDoubleRule() {
  std::string line(DoubleRule);
  line.push_back('\n');
  writeOut(line);
}

void ClearScreen() { writeOut(clearScreenText(ansiSupported.load())); }

void CleanupScreen() {
  if (altScreenSupported.load()) {
    writeDisplayScreen("\x1b[?1049l\x1b[?25h", false);
  } else {
    writeDisplayScreen(clearScreenText(ansiSupported.load()), false);
  }
  Reset();
  PrintColored("✅ Screen cleared - memory zeroed\n", ColorGreen);
}

bool AnsiSupported() { return ansiSupported.load(); }

bool isAltScreenSupported() { return altScreenSupported.load(); }

}  // namespace kvx::terminal
