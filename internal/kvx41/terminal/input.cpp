// Line and secret input from standard input, byte by byte with read(2) so
// that nothing beyond the line's end is consumed.

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/sys.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::terminal {
namespace {

// Appends one byte. When the buffer must grow, the old storage is wiped
// first, so a secret leaves no copies behind in freed memory.
void appendByte(std::string& buf, char c) {
  if (buf.size() == buf.capacity()) {
    std::string bigger;
    bigger.reserve(buf.capacity() * 2 + 64);
    bigger.append(buf);
    Wipe(buf);
    buf.swap(bigger);
  }
  buf.push_back(c);
}

enum class ReadResult { kByte, kEndOfInput, kError };

// Reads one byte from standard input, retrying on interruption. On kError
// errno tells why.
ReadResult readByte(char& c) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return ReadResult::kByte;
    if (n == 0) return ReadResult::kEndOfInput;
    if (errno != EINTR) return ReadResult::kError;
  }
}

void showPrompt(Prompt prompt) {
  if (prompt.color.empty()) {
    WriteString(prompt.text);
  } else {
    PrintColored(prompt.text, prompt.color);
  }
}

// Switches echo off for a hidden read (line mode, signals and carriage-return
// translation on), dropping the keys typed so far.
Status switchEchoOff() {
  termios old{};
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &old) != 0) {
    return Fail("standard input is not a terminal");
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (const int err = enterHiddenMode(quiet, old); err != 0) {
    return std::unexpected(SysError("cannot switch echo off", err));
  }
  return Ok();
}

}  // namespace

std::string ReadLine() {
  std::string raw;
  raw.reserve(128);
  WipeOnExit wipe_raw(raw);
  char c = 0;
  while (readByte(c) == ReadResult::kByte) {
    if (c == '\n') break;
    appendByte(raw, c);
  }
  Wipe(&c, sizeof c);
  return NormalizeNFKD(TrimSpace(raw));
}

Result<std::string> ReadNoEchoLine(Prompt prompt) {
  // Echo goes off before the prompt is shown: a key typed the moment the
  // prompt appears is then neither echoed nor dropped with the keys typed
  // ahead.
  const Status quiet = switchEchoOff();
  showPrompt(prompt);
  if (!quiet.has_value()) return std::unexpected(quiet.error());

  std::string line;
  line.reserve(128);
  char c = 0;
  ReadResult end = ReadResult::kByte;
  int read_errno = 0;
  for (;;) {
    end = readByte(c);
    if (end == ReadResult::kError) read_errno = errno;
    if (end != ReadResult::kByte || c == '\n') break;
    if (c == '\r') continue;
    if (c == '\b') {
      if (!line.empty()) {
        line.back() = '\0';
        line.pop_back();
      }
      continue;
    }
    appendByte(line, c);
  }
  Wipe(&c, sizeof c);
  leaveHiddenMode();

  if (end == ReadResult::kError) {
    Wipe(line);
    return std::unexpected(SysError("read failed", read_errno));
  }
  if (end == ReadResult::kEndOfInput && line.empty()) return Fail("end of input");
  return line;
}

Result<std::string> ReadPassword(Prompt prompt) {
  const bool at_terminal = isatty(STDIN_FILENO) == 1;
  Result<std::string> raw = ReadNoEchoLine(prompt);
  // The typed Enter was not echoed; end the prompt's line ourselves.
  writeOut("\n");
  if (!raw.has_value()) {
    // Only input that is not a terminal is read as a plain line: at a
    // terminal that would echo the secret typed next.
    if (at_terminal) return std::unexpected(raw.error());
    return ReadLine();
  }
  WipeOnExit wipe_raw(*raw);
  std::string text = NormalizeNFKD(*raw);
  RestoreState();
  return text;
}

}  // namespace kvx::terminal
