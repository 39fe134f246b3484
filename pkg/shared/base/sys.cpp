#include "pkg/shared/base/sys.h"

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
      const int err = errno;
      return std::unexpected(SysError("write " + std::string(name), err));
    }
    off += static_cast<size_t>(w);
  }
  return Ok();
}

}  // namespace kvx
