/*
 * Finds a built-in file by binary search over the path-sorted table.
 */
#include <algorithm>

#include "pkg/shared/wordlists/embedded.h"
#include "pkg/shared/wordlists/wordlists_internal.h"

namespace kvx::wordlists {

std::string_view embeddedText(std::string_view name) {
  const auto files = embedded::Files();
  const auto it = std::lower_bound(
      files.begin(), files.end(), name,
      [](const embedded::EmbeddedFile& f, std::string_view n) { return f.path < n; });
  // The search stops at the first path not below name, which for an unknown name may be a
  // neighbour.
  if (it == files.end() || it->path != name) return {};
  return it->data;
}

}  // namespace kvx::wordlists
