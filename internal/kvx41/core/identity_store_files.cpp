// File-system steps of the identity store: directory creation, the atomic
// replacement of a file, reading a store file and the overwriting passes
// before a removal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "internal/kvx41/core/identity_store_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/sys.h"

namespace kvx::core {
namespace {

// Store files are a few kilobytes; anything far larger is not one of them.
constexpr off_t kMaxStoreFileSize = 1 << 20;
// Overwriting passes go in chunks of this size.
constexpr size_t kWipeChunk = 64 * 1024;

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's errno (0 on success).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string dirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

}  // namespace

Status replaceFileAtomically(const std::string& path, std::string_view data) {
  const std::string dir = dirOf(path);
  // A hidden name that never ends in ".enc.json", so listings skip it.
  std::string tmp = dir + "/.tmp-" + path.substr(path.find_last_of('/') + 1) + ".XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return FailWrap("failed to write encrypted file", SysError("open " + tmp, errno));
  }
  auto fail = [&](std::string_view context, const Error& e) {
    (void)fd.close();
    ::unlink(tmp.c_str());
    return FailWrap(context, e);
  };
  if (::fchmod(fd.get(), 0600) != 0) {
    return fail("failed to set file permissions", SysError("chmod " + tmp, errno));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  if (auto st = pwriteAll(fd.get(), bytes, data.size(), 0, tmp); !st) {
    return fail("failed to write encrypted file", st.error());
  }
  if (auto st = fsyncFd(fd.get(), tmp); !st)
    return fail("failed to write encrypted file", st.error());
  if (const int err = fd.close(); err != 0) {
    return fail("failed to write encrypted file", SysError("close " + tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail("failed to write encrypted file", SysError("rename " + path, errno));
  }
  // The rename is durable only once the directory is flushed too.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0) {
    return FailWrap("failed to write encrypted file", SysError("sync " + dir, errno));
  }
  return Ok();
}

Result<ReadFile> readStoreFile(const std::string& path) {
  // Non-blocking so that a FIFO placed in the store cannot hold the reader.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SysError("open " + path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(SysError("read " + path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Sprintf("read %s: not a regular file", path.c_str()));
  if (st.st_size > kMaxStoreFileSize) {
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
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(SysError("open " + path, errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(SysError("stat " + path, errno));
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return Fail(Sprintf("open %s: file replaced while deleting", path.c_str()));
  }
  for (WipePass pass : {WipePass::kRandom, WipePass::kZero}) {
    KVX_RETURN_IF_ERROR(overwritePass(fd.get(), opened.st_size, pass, path));
    if (observer) observer(pass);
  }
  if (const int err = fd.close(); err != 0) return std::unexpected(SysError("close " + path, err));
  return Ok();
}

}  // namespace kvx::core
