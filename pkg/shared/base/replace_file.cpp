/*
 * Prepares the new content in a temporary file beside the target, then renames it into place.
 * ReplaceFile takes the descriptor and name from OpenLockedTemporary and keeps the lock past the
 * rename. Errors before the rename go through `before`, which unlinks the temporary file; `failed`
 * and `sysFailed` alone serve the points where there is none to remove.
 */
#include "pkg/shared/base/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/shared/base/fd.h"
#include "pkg/shared/base/sys.h"

namespace kvx {
namespace {

// How many new temporary files are made before giving up when a remover
// keeps taking them between their creation and their lock.
constexpr int kTemporaryAttempts = 8;

}  // namespace

int OpenLockedTemporary(const std::string& dir, std::string_view prefix, std::string& path) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    // Rebuilt on each attempt because mkostemp overwrites the six X's and needs them fresh.
    path = dir + "/" + std::string(prefix) + "XXXXXX";
    Fd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (fd.get() < 0) return -errno;
    struct stat st {};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
      // Saved first, since unlink may change errno.
      const int err = errno;
      ::unlink(path.c_str());
      return -err;
    }
    // A remover that opened the file before it was locked may have taken it
    // meanwhile: then another name is tried.
    if (st.st_nlink > 0) return fd.release();
  }
  return -EAGAIN;
}

Status ReplaceFile(const std::string& path, std::string_view data,
                   const ReplaceFileOptions& options) {
  const std::string dir = DirectoryOf(path);
  std::string tmp;
  // Every error passes through here, so options.word sees each one exactly once.
  auto failed = [&](ReplaceStep step, int err, Error worded) -> Status {
    if (!options.word) return std::unexpected(std::move(worded));
    return std::unexpected(options.word(step, err, worded));
  };
  auto sysFailed = [&](ReplaceStep step, std::string_view op, const std::string& name, int err) {
    return failed(step, err, SysError(std::string(op) + " " + name, err));
  };

  const int created = OpenLockedTemporary(dir, options.temporary_prefix, tmp);
  // Handled apart from other errors because no single system call failed; the message gives the
  // cause instead.
  if (created == -EAGAIN) {
    return failed(ReplaceStep::kCreate, EAGAIN,
                  Error("open " + tmp + ": temporary file removed while it was being made"));
  }
  if (created < 0) return sysFailed(ReplaceStep::kCreate, "open", tmp, -created);
  Fd fd(created);

  // Every failure up to the rename takes the temporary file away.
  auto before = [&](ReplaceStep step, int err, Error worded) -> Status {
    ::unlink(tmp.c_str());
    return failed(step, err, std::move(worded));
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(options.mode)) != 0) {
    const int err = errno;
    return before(ReplaceStep::kMode, err, SysError("chmod " + tmp, err));
  }
  if (Status st = WriteAll(fd.get(), data, tmp); !st) {
    // WriteAll returns a worded error and no error number, hence the 0.
    return before(ReplaceStep::kWrite, 0, st.error());
  }
  if (::fsync(fd.get()) != 0) {
    const int err = errno;
    return before(ReplaceStep::kSync, err, SysError("sync " + tmp, err));
  }
  // Taken after the write and the mode change, so before_rename sees the final size and
  // permissions.
  struct stat written {};
  if (::fstat(fd.get(), &written) != 0) {
    const int err = errno;
    return before(ReplaceStep::kCheck, err, SysError("stat " + tmp, err));
  }
  if (options.before_rename) {
    if (Status st = options.before_rename(written); !st) {
      return before(ReplaceStep::kCheck, 0, st.error());
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    return before(ReplaceStep::kRename, err, SysError("rename " + tmp, err));
  }

  // Closing only now keeps the lock until the temporary name is gone. From here on an error is
  // reported although the target already holds the new data.
  if (const int err = fd.close(); err != 0)
    return sysFailed(ReplaceStep::kClose, "close", path, err);
  // Flushing the file did not cover its directory entry, so the directory needs its own fsync.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0) {
    return sysFailed(ReplaceStep::kSyncDirectory, "sync", dir, errno);
  }
  return Ok();
}

}  // namespace kvx
