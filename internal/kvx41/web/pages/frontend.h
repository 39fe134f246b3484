#pragma once
// Access to the browser interface files (directory-private).

#include <string>
#include <string_view>

#include "internal/kvx41/web/server.h"
#include "pkg/shared/base/error.h"

namespace kvx::web {

// Reads one file of the browser interface by its name inside the frontend
// directory ("kvx.html", "auth.css"). In development mode (s.devMode) the file
// "cmd/kvx41/frontend/<name>" is read from disk, relative to the working
// directory, on every call; otherwise "frontend/<name>" from the tree built
// into the executable. Names that are empty, absolute, contain a ".." segment
// or a NUL byte, and directories, fail like a missing file (kNotFound).
// Error texts read "open <path>: <cause>". Thread-safe.
Result<std::string> ReadFrontendFile(const Server& s, std::string_view name);

}  // namespace kvx::web
