#pragma once
// The browser interface built into the executable (directory-private).

#include <span>
#include <string_view>

namespace kvx::web::embedded {

struct EmbeddedFile {
  std::string_view path;  // "frontend/<name>"
  std::string_view data;
};

// All built-in files, sorted by path. Never changes.
std::span<const EmbeddedFile> Files();

}  // namespace kvx::web::embedded
