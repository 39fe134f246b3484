#pragma once
// Unicode helpers over utf8proc.

#include <string>
#include <string_view>

namespace kvx {

// Returns the NFKD form of UTF-8 text. Each maximal well-formed run is
// normalised on its own and each ill-formed byte is kept as it is, so equal
// text gives equal results also around a stray byte. Thread-safe.
std::string NormalizeNFKD(std::string_view text);

// Number of Unicode characters (code points) in UTF-8 text; an undecodable
// byte counts as one character.
size_t CountRunes(std::string_view text);

}  // namespace kvx
