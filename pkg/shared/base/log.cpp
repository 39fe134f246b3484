/*
 * Builds a complete line in memory before writing it, which lets Logf and Fatalf share FormatLine
 * and hand over the text in one piece. Fatalf then leaves through ExitNow.
 */
#include "pkg/shared/base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "pkg/shared/base/sys.h"

namespace kvx {
namespace {

__attribute__((format(printf, 1, 0))) std::string FormatLine(const char* fmt, va_list ap) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  size_t stamp_len = 0;
  if (localtime_r(&now, &local) != nullptr) {
    stamp_len = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  }
  std::string line(stamp, stamp_len);

  // Measuring the text uses up ap, so the second vsnprintf needs its own copy.
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  if (n > 0) {
    const size_t start = line.size();
    line.resize(start + static_cast<size_t>(n));
    // The extra byte is the terminating NUL, which lands on the string's own: "hello 5" has n = 7
    // and writes 8 bytes.
    std::vsnprintf(line.data() + start, static_cast<size_t>(n) + 1, fmt, ap2);
  }
  va_end(ap2);
  // The size test comes first because back() is undefined on an empty string.
  if (line.size() == stamp_len || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

void Logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string line = FormatLine(fmt, ap);
  va_end(ap);
  (void)WriteAll(STDERR_FILENO, line, "/dev/stderr");  // one write(2) for the whole line
}

void Fatalf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string line = FormatLine(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
  (void)WriteAll(STDERR_FILENO, line, "/dev/stderr");  // one write(2) for the whole line
  ExitNow(1);
}

void ExitNow(int status) {
  // _Exit does not promise to flush stdio buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kvx
