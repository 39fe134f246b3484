// File-system steps of the identity store: its temporary files, the atomic
// replacement of a store file, reading a store file and the overwriting
// passes before a removal.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/replace_file.h"
#include "pkg/shared/base/sys.h"

namespace kvx::core {
namespace {

// Overwriting passes go in chunks of this size.
constexpr size_t kWipeChunk = 64 * 1024;

Status pwriteAll(int fd, const uint8_t* data, size_t n, off_t offset, const std::string& path) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, data + done, n - done, offset + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("write " + path, errno));
    }
    done += static_cast<size_t>(w);
  }
  return Ok();
}

Status fsyncFd(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return std::unexpected(SysError("sync " + path, errno));
  return Ok();
}

// One pass over the first `size` bytes: random bytes or zeros, then a flush.
Status overwritePass(int fd, off_t size, WipePass pass, const std::string& path) {
  Bytes zeros;
  for (off_t off = 0; off < size;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(size - off, kWipeChunk));
    Bytes chunk;
    if (pass == WipePass::kRandom) {
      auto random = crypto::RandomBytes(n);
      if (!random) return std::unexpected(random.error());
      chunk = std::move(*random);
    } else {
      if (zeros.size() != n) zeros.assign(n, 0);
      chunk = zeros;
    }
    KVX_RETURN_IF_ERROR(pwriteAll(fd, chunk.data(), n, off, path));
    off += static_cast<off_t>(n);
  }
  return fsyncFd(fd, path);
}

// Both passes over the first `size` bytes of the open file.
Status overwriteOpenFile(int fd, off_t size, const std::string& path,
                         const WipePassObserver& observer) {
  for (WipePass pass : {WipePass::kRandom, WipePass::kZero}) {
    KVX_RETURN_IF_ERROR(overwritePass(fd, size, pass, path));
    if (observer) observer(pass);
  }
  return Ok();
}

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Error temporaryFileError(const std::string& dir, int err) {
  return SysError("create temporary file in " + dir, err);
}

}  // namespace

Result<std::vector<std::string>> entryNames(const std::string& dir) {
  std::unique_ptr<DIR, DirClose> d(opendir(dir.c_str()));
  if (!d) return std::unexpected(SysError("open " + dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::unexpected(SysError("readdirent " + dir, errno));
  return names;
}

Result<int> createTemporaryFile(const std::string& dir, std::string& path) {
  const int fd = OpenLockedTemporary(dir, kTemporaryPrefix, path);
  if (fd < 0) return std::unexpected(temporaryFileError(dir, -fd));
  return fd;
}

Status replaceFileAtomically(const std::string& path, std::string_view data) {
  constexpr std::string_view kWriteFailed = "failed to write encrypted file";
  const std::string dir = DirectoryOf(path);
  const ReplaceFileOptions options{
      .temporary_prefix = kTemporaryPrefix,
      .mode = 0600,
      // Only the store's own file names appear in its messages: a temporary
      // name means nothing to the user.
      .word =
          [&](ReplaceStep step, int err, const Error& worded) {
            switch (step) {
              case ReplaceStep::kCreate:
                return Error::Wrap(kWriteFailed, temporaryFileError(dir, err));
              case ReplaceStep::kMode:
                return Error::Wrap("failed to set file permissions", worded);
              case ReplaceStep::kRename:
                return Error::Wrap(kWriteFailed, SysError("rename " + path, err));
              default:
                return Error::Wrap(kWriteFailed, worded);
            }
          },
  };
  return ReplaceFile(path, data, options);
}

Result<ReadFile> readStoreFile(const std::string& path) {
  // Non-blocking so that a FIFO placed in the store cannot hold the reader.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SysError("open " + path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(SysError("read " + path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Sprintf("read %s: not a regular file", path.c_str()));
  if (static_cast<uint64_t>(st.st_size) > kMaxStoreFileSize) {
    return Fail(Sprintf("read %s: file too large (%lld bytes)", path.c_str(),
                        static_cast<long long>(st.st_size)));
  }
  ReadFile out;
  out.perm = static_cast<unsigned>(st.st_mode & 07777);
  out.data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.data.size()) {
    const ssize_t r = ::read(fd.get(), out.data.data() + got, out.data.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("read " + path, errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.data.resize(got);
  return out;
}

Status secureDelete(const std::string& path, const WipePassObserver& observer) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(SysError("stat " + path, errno));
  // Only a regular file holds identity data; a link's target lies outside
  // the store and is never written.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return Ok();
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SysError("open " + path, errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (!sameFile(opened, st)) {
    return Fail(Sprintf("open %s: file replaced while deleting", path.c_str()));
  }
  KVX_RETURN_IF_ERROR(overwriteOpenFile(fd.get(), opened.st_size, path, observer));
  if (const int err = fd.close(); err != 0) return std::unexpected(SysError("close " + path, err));
  return Ok();
}

Status removeStoreFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(SysError("stat " + path, errno));
  auto removeNow = [&]() -> Status {
    if (std::remove(path.c_str()) != 0) return std::unexpected(SysError("remove " + path, errno));
    return Ok();
  };
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return removeNow();

  // Opened first: a file that cannot be written is refused while whole.
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SysError("open " + path, errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (!sameFile(opened, st)) {
    return Fail(Sprintf("open %s: file replaced while deleting", path.c_str()));
  }
  // The lock goes with the file to its temporary name, where it keeps
  // removers of leftovers away while the passes run.
  if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(SysError("lock " + path, errno));
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (opened.st_nlink == 0) return std::unexpected(SysError("remove " + path, ENOENT));

  // Moving the file away is the removal's own permission check: it fails
  // where a removal would (a directory that cannot be changed, a sticky
  // directory and a file of another owner) and changes nothing then.
  std::string tmp;
  Fd placeholder(OpenLockedTemporary(DirectoryOf(path), kTemporaryPrefix, tmp));
  if (placeholder.get() < 0) return std::unexpected(SysError("remove " + path, -placeholder.get()));
  if (::rename(path.c_str(), tmp.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(SysError("remove " + path, err));
  }
  (void)placeholder.close();

  KVX_RETURN_IF_ERROR(overwriteOpenFile(fd.get(), opened.st_size, tmp, {}));
  // A save that replaced the file between the open and the move left its
  // new file under the temporary name: that one goes the same way.
  struct stat moved {};
  if (::lstat(tmp.c_str(), &moved) == 0 && !sameFile(moved, opened)) {
    KVX_RETURN_IF_ERROR(secureDelete(tmp));
  }
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(SysError("remove " + path, errno));
  }
  if (const int err = fd.close(); err != 0) return std::unexpected(SysError("close " + path, err));
  return Ok();
}

}  // namespace kvx::core
