/*
 * Turns failed system calls into Error values, writes whole buffers to a descriptor and creates
 * chains of directories. WriteAll and MakeDirs both report failures through SysError and pass it
 * the error number explicitly, so it never reads errno itself.
 */
#include "pkg/shared/base/sys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pkg/shared/base/text.h"

namespace kvx {

Error SysError(std::string_view context, int err) {
  std::string m(context);
  m += ": ";
  const size_t cause = m.size();
  m += std::strerror(err);
  // The guard keeps the index in range should the system's text be empty.
  if (m.size() > cause) m[cause] = AsciiLower(m[cause]);
  const ErrorKind kind = err == ENOENT || err == ENOTDIR ? ErrorKind::kNotFound
                         : err == EACCES || err == EPERM ? ErrorKind::kPermissionDenied
                         : err == EEXIST                 ? ErrorKind::kAlreadyExists
                                                         : ErrorKind::kUnknown;
  return Error(std::move(m), kind);
}

Status WriteAll(int fd, std::string_view data, std::string_view name) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Building the message below may allocate and change errno, so the value is taken first.
      const int err = errno;
      return std::unexpected(SysError("write " + std::string(name), err));
    }
    off += static_cast<size_t>(w);
  }
  return Ok();
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status MakeDirs(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return std::unexpected(SysError("mkdir " + path, ENOTDIR));
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    // A parent's error is returned unchanged, so the message names the directory that failed and
    // not the deeper path that was asked for.
    if (parent != ".") KVX_RETURN_IF_ERROR(MakeDirs(parent, mode));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // mkdir also fails when someone else created path after the first stat, so a directory found
    // now counts as success. err is saved beforehand because this stat can overwrite errno.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return std::unexpected(SysError("mkdir " + path, err));
  }
  return Ok();
}

}  // namespace kvx
