// Line and secret input from standard input, byte by byte with read(2) so
// that nothing beyond the line's end is consumed.

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include <utf8proc.h>

#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"
#include "pkg/shared/base/secret.h"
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

// Unicode White_Space characters.
bool isSpaceRune(utf8proc_int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Returns the part of text without white space at either end.
std::string_view trimSpace(std::string_view text) {
  const auto* base = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t start = 0;
  size_t end = 0;  // one past the last non-space character
  bool seen = false;
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t len =
        utf8proc_iterate(base + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (len <= 0) len = 1;  // an undecodable byte is not white space
    const size_t next = i + static_cast<size_t>(len);
    if (cp < 0 || !isSpaceRune(cp)) {
      if (!seen) start = i;
      seen = true;
      end = next;
    }
    i = next;
  }
  if (!seen) return {};
  return text.substr(start, end - start);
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
  return NormalizeNFKD(trimSpace(raw));
}

Result<std::string> ReadNoEchoLine() {
  termios old{};
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &old) != 0) {
    return Fail("standard input is not a terminal");
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    return Fail(std::string("cannot switch echo off: ") + std::strerror(errno));
  }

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
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &old);

  if (end == ReadResult::kError) {
    Wipe(line);
    return Fail(std::string("read failed: ") + std::strerror(read_errno));
  }
  if (end == ReadResult::kEndOfInput && line.empty()) return Fail("end of input");
  return line;
}

Result<std::string> ReadPassword() {
  const bool at_terminal = isatty(STDIN_FILENO) == 1;
  Result<std::string> raw = ReadNoEchoLine();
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
