#include "pkg/shared/base/unicode.h"

#include <cstdlib>

#include <utf8proc.h>

#include "pkg/shared/base/secret.h"

namespace kvx {
namespace {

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

Rune DecodeRune(std::string_view text, size_t i) {
  utf8proc_int32_t cp = -1;
  const utf8proc_ssize_t len =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                       static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  if (len <= 0 || cp < 0) return {-1, 1};
  return {cp, static_cast<size_t>(len)};
}

bool IsSpace(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    const bool space = IsSpace(r.cp);
    if (space && in_word) words.push_back(text.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += r.len;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::string_view TrimSpace(std::string_view text) {
  size_t start = 0;
  size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    if (!IsSpace(r.cp)) {
      if (!seen) start = i;
      seen = true;
      end = i + r.len;
    }
    i += r.len;
  }
  if (!seen) return {};
  return text.substr(start, end - start);
}

std::string NormalizeNFKD(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2 + 16);
  size_t i = 0;
  while (i < text.size()) {
    // A maximal well-formed run is normalised as a whole, so combining marks
    // are ordered within it; each ill-formed byte is kept as it is.
    size_t end = i;
    while (end < text.size()) {
      const Rune r = DecodeRune(text, end);
      if (r.cp < 0) break;
      end += r.len;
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
  for (size_t i = 0; i < text.size(); i += DecodeRune(text, i).len) ++count;
  return count;
}

}  // namespace kvx
