#pragma once
// The token file on disk (directory-private): reading it at start, moving a
// damaged one aside, replacing it atomically, and removing the temporary
// files a killed process left behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "pkg/shared/base/error.h"

namespace kvx::web {

// The token file of the token directory dir: "<dir>/tokens.json".
std::string tokenFilePath(std::string_view dir);

// Which file at the token file's path this process may replace: the one it
// loaded or last wrote. A file it never saw there is never overwritten.
struct TokenFile {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The token file's text and identity. An absent file gives no text.
struct TokenFileRead {
  std::optional<std::string> text;  // wiped by the reader's owner
  TokenFile file;
};
Result<TokenFileRead> readTokenFile(const std::string& dir);

// Writes text to a temporary file beside the token file, flushes it and
// renames it over the token file, so a crash at any moment leaves either the
// old or the new content. Refuses when the path holds a file other than
// `owned`; on success `owned` names the new file. The temporary file is
// locked while it exists, so removeStaleTokenTemporaries of another process
// never takes it.
Status replaceTokenFile(const std::string& dir, std::string_view text, TokenFile& owned);

// Removes the temporary files of the token directory that no living writer
// holds (left by a kill or a crash); returns how many.
int removeStaleTokenTemporaries(const std::string& dir);

// Renames the token file to "tokens.json.damaged-<UTC time>" in the same
// directory (a number added when that name is taken), owner-only, and
// returns the new path.
Result<std::string> moveDamagedTokenFile(const std::string& dir,
                                         std::chrono::system_clock::time_point now);

}  // namespace kvx::web
