#pragma once
// Atomic replacement of a file: a crash at any moment leaves either the old
// or the new content at the path, never a part of it.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "pkg/shared/base/error.h"

namespace kvx {

// A new, empty file "<dir>/<prefix>XXXXXX" (six characters from mkostemp,
// mode 0600, close-on-exec) under an exclusive flock(2), so that a remover
// of leftover temporary files, which takes only files nobody holds, never
// takes it. `path` receives its name. Returns the descriptor, or the negated
// errno of the failed call; -EAGAIN when every new file was removed by such
// a remover before it could be locked.
int OpenLockedTemporary(const std::string& dir, std::string_view prefix, std::string& path);

// The steps of ReplaceFile, in their order.
enum class ReplaceStep {
  kCreate,         // the locked temporary file
  kMode,           // its permission bits
  kWrite,          // the data
  kSync,           // flushing the data to the device
  kCheck,          // the written file's status and the caller's before_rename
  kRename,         // the temporary file over the target
  kClose,          // closing it, which releases its lock
  kSyncDirectory,  // flushing the directory, which makes the rename durable
};

struct ReplaceFileOptions {
  // The temporary file's name in the target's directory, before the six
  // characters OpenLockedTemporary adds.
  std::string_view temporary_prefix = {};
  // Permission bits of the new file, set explicitly (the umask plays no part).
  unsigned mode = 0600;
  // Called after the data is flushed, just before the rename, with the
  // status of the written file (the one that will stand at the path). A
  // failure stops the replacement and is the kCheck step's error as it is.
  std::function<Status(const struct stat& written)> before_rename = nullptr;
  // Turns a step's failure into the error ReplaceFile returns. It receives
  // the step, the system's error number of the failed call (0 when the step
  // did not fail in a system call) and the failure as ReplaceFile words it:
  // "open <temporary>: <cause>" (with "temporary file removed while it was
  // being made" for -EAGAIN), "chmod|write|sync|stat|rename <temporary>:
  // <cause>", "close <path>: <cause>", "sync <directory>: <cause>", and
  // before_rename's error unchanged. Unset: that wording.
  std::function<Error(ReplaceStep step, int err, const Error& worded)> word = nullptr;
};

// Replaces the file at `path` with `data`: a temporary file in the same
// directory (see OpenLockedTemporary) gets the mode, the data and a flush to
// the device, is renamed over path, closed, and the directory is flushed.
// When a step before the rename fails the temporary file is removed and the
// target left as it was; no step after the rename removes anything.
Status ReplaceFile(const std::string& path, std::string_view data,
                   const ReplaceFileOptions& options);

}  // namespace kvx
