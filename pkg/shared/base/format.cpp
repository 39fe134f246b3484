/*
 * Formats in two vsnprintf passes, one to measure and one to write, each consuming its own copy of
 * the arguments.
 */
#include "pkg/shared/base/format.h"

#include <cstdarg>
#include <cstdio>

namespace kvx {

std::string Sprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

}  // namespace kvx
