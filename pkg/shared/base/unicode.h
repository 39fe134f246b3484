#pragma once
// Unicode helpers: UTF-8 decoding, white space and words, NFKD (utf8proc).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

// One character decoded from UTF-8: its code point, or -1 when the byte at
// the position does not start a valid sequence (then len is 1).
struct Rune {
  int32_t cp;
  size_t len;
};
// Decodes the character at text[i] (i < text.size()). Overlong forms,
// surrogates, values beyond U+10FFFF and cut-off sequences are invalid.
Rune DecodeRune(std::string_view text, size_t i);

// Whether cp has the Unicode White_Space property (ASCII blanks, U+0085,
// no-break, en/em and the other typographic spaces, line and paragraph
// separators, ideographic space).
bool IsSpace(int32_t cp);

// The words of UTF-8 text split at runs of Unicode white space, as views
// into text (no copies). A byte that does not decode belongs to a word.
std::vector<std::string_view> SplitWords(std::string_view text);

// text without Unicode white space at either end.
std::string_view TrimSpace(std::string_view text);

// Returns the NFKD form of UTF-8 text. Each maximal well-formed run is
// normalised on its own and each ill-formed byte is kept as it is, so equal
// text gives equal results also around a stray byte. Thread-safe.
std::string NormalizeNFKD(std::string_view text);

// Number of Unicode characters (code points) in UTF-8 text; an undecodable
// byte counts as one character.
size_t CountRunes(std::string_view text);

}  // namespace kvx
