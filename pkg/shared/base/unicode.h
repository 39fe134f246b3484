#pragma once
// Unicode helpers over utf8proc.

#include <string>
#include <string_view>

namespace kvx {

// Returns the NFKD form of UTF-8 text. Bytes that are not valid UTF-8 make
// the text come back unchanged (there is nothing to normalise reliably).
// Thread-safe.
std::string NormalizeNFKD(std::string_view text);

// Number of Unicode characters (code points) in UTF-8 text; an undecodable
// byte counts as one character.
size_t CountRunes(std::string_view text);

}  // namespace kvx
