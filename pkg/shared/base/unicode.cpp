#include "pkg/shared/base/unicode.h"

#include <cstdlib>

#include <utf8proc.h>

#include "pkg/shared/base/secret.h"

namespace kvx {

std::string NormalizeNFKD(std::string_view text) {
  if (text.empty()) return {};
  utf8proc_uint8_t* out = nullptr;
  const auto opts = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), &out, opts);
  if (n < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  // The input may be a secret: wipe the library's copy before freeing it.
  Wipe(out, static_cast<size_t>(n));
  std::free(out);
  return result;
}

size_t CountRunes(std::string_view text) {
  size_t count = 0;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(p, left, &cp);
    if (len <= 0) len = 1;
    p += len;
    left -= len;
    ++count;
  }
  return count;
}

}  // namespace kvx
