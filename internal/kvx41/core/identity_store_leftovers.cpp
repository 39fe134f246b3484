// Temporary files of the identity store that a killed process left behind:
// how they are recognised and how they go.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/sys.h"

namespace kvx::core {
namespace {

// Overwrites and removes one temporary file unless a process holds it.
// Returns whether it went.
Result<bool> removeLeftover(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;  // finished or taken by another remover
    return std::unexpected(SysError("stat " + path, errno));
  }
  // The store only ever makes regular files under these names.
  if (!S_ISREG(st.st_mode)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(SysError("open " + path, errno));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;  // a save or delete is at work on it
    return std::unexpected(SysError("lock " + path, errno));
  }
  // Still the file under this name, and not removed while the lock was
  // being taken?
  struct stat opened {
  }, now{};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (opened.st_nlink == 0 || ::lstat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev ||
      now.st_ino != opened.st_ino) {
    return false;
  }
  KVX_RETURN_IF_ERROR(secureDelete(path));
  if (::unlink(path.c_str()) != 0) return std::unexpected(SysError("remove " + path, errno));
  return true;
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  return name.starts_with(kTemporaryPrefix) && !name.ends_with(kStoreFileSuffix);
}

Result<size_t> removeLeftovers(const std::string& dir) {
  auto names = entryNames(dir);
  if (!names) {
    if (names.error().Is(ErrorKind::kNotFound)) return size_t{0};
    return std::unexpected(names.error());
  }
  size_t removed = 0;
  std::optional<Error> first_failure;
  for (const std::string& name : *names) {
    if (!isTemporaryName(name)) continue;
    auto gone = removeLeftover(dir + "/" + name);
    if (!gone) {
      if (!first_failure) first_failure = gone.error();
      continue;
    }
    if (*gone) ++removed;
  }
  if (first_failure) return std::unexpected(*first_failure);
  return removed;
}

}  // namespace kvx::core
