#pragma once
// printf-style formatting into a std::string (the toolchain has no
// std::format). The format string is checked by the compiler.

#include <string>

namespace kvx {

// Returns the formatted text. Never fails; an encoding error gives "".
std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kvx
