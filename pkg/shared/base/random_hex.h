#pragma once
// Random values that name something secret: session identifiers, access
// tokens, authentication codes.

#include <string>

#include "pkg/shared/base/error.h"

namespace kvx {

// 32 bytes from the system's secure random source as 64 lower-case
// hexadecimal digits. The raw bytes are wiped; a failure of the random
// source is returned unchanged.
Result<std::string> RandomHex32();

}  // namespace kvx
