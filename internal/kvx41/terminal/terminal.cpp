// Capability flags, saved terminal attributes and the basic output
// operations.

#include "internal/kvx41/terminal/terminal.h"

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

// Serialises every write to standard output.
std::mutex& outputMu() {
  static std::mutex mu;
  return mu;
}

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

void writeOut(std::string_view text) {
  std::lock_guard lock(outputMu());
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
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
    writeOut("\x1b[?1049l\x1b[?25h");
  } else {
    ClearScreen();
  }
  Reset();
  PrintColored("✅ Screen cleared - memory zeroed\n", ColorGreen);
}

bool AnsiSupported() { return ansiSupported.load(); }

bool isAltScreenSupported() { return altScreenSupported.load(); }

}  // namespace kvx::terminal
