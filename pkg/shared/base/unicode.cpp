#include "pkg/shared/base/unicode.h"

#include <cstdlib>

#include <utf8proc.h>

#include "pkg/shared/base/secret.h"

namespace kvx {
namespace {

// Length of the well-formed UTF-8 character at the start of text, or 0 when
// its first byte does not begin one.
size_t wellFormedLength(std::string_view text) {
  utf8proc_int32_t cp = -1;
  const utf8proc_ssize_t len =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                       static_cast<utf8proc_ssize_t>(text.size()), &cp);
  return len > 0 && cp >= 0 ? static_cast<size_t>(len) : 0;
}

// Makes room for `more` bytes. The old storage is wiped before it is freed,
// so a secret leaves no copies behind when the result grows.
void reserveWiping(std::string& out, size_t more) {
  if (out.size() + more <= out.capacity()) return;
  std::string bigger;
  bigger.reserve((out.size() + more) * 2);
  bigger.append(out);
  Wipe(out);
  out.swap(bigger);
}

// Appends the NFKD form of a well-formed run.
void appendNFKD(std::string& out, std::string_view run) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto opts = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                          static_cast<utf8proc_ssize_t>(run.size()), &mapped, opts);
  if (n < 0) {
    // Not expected for a well-formed run; keep it as it is rather than lose it.
    reserveWiping(out, run.size());
    out.append(run);
    return;
  }
  reserveWiping(out, static_cast<size_t>(n));
  out.append(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
  // The input may be a secret: wipe the library's copy before freeing it.
  Wipe(mapped, static_cast<size_t>(n));
  std::free(mapped);
}

}  // namespace

std::string NormalizeNFKD(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2 + 16);
  size_t i = 0;
  while (i < text.size()) {
    // A maximal well-formed run is normalised as a whole, so combining marks
    // are ordered within it; each ill-formed byte is kept as it is.
    size_t end = i;
    while (end < text.size()) {
      const size_t len = wellFormedLength(text.substr(end));
      if (len == 0) break;
      end += len;
    }
    if (end > i) {
      appendNFKD(out, text.substr(i, end - i));
      i = end;
      continue;
    }
    reserveWiping(out, 1);
    out.push_back(text[i]);
    ++i;
  }
  return out;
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
