/*
 * Closes the descriptor at most once: close() clears fd_ before the destructor looks.
 */
#include "pkg/shared/base/fd.h"

#include <unistd.h>

#include <cerrno>

namespace kvx {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace kvx
