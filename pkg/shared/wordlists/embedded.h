#pragma once
// The list texts and their manifest, built into the executable.

#include <span>
#include <string_view>

namespace kvx::wordlists::embedded {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// All built-in files, sorted by path. Never changes.
std::span<const EmbeddedFile> Files();

}  // namespace kvx::wordlists::embedded
