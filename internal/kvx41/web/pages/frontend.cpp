/*
 * Turns the name of a browser interface file into its bytes, from the tree built into the
 * executable or, in development mode, from disk. The name is checked, then put under one of two
 * roots and the file is read whole. Failures carry the path, and their kind decides whether a miss
 * on disk may fall back to the built-in tree.
 */
#include "internal/kvx41/web/pages/frontend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/kvx41/web/pages/frontend_embedded.h"
#include "pkg/shared/base/sys.h"

namespace kvx::web {
namespace {

constexpr std::string_view kEmbeddedRoot = "frontend/";
constexpr std::string_view kDiskRoot = "cmd/kvx41/frontend/";

Error notFound(const std::string& path, std::string_view reason) {
  return Error("open " + path + ": " + std::string(reason), ErrorKind::kNotFound);
}

// A name that stays inside the frontend directory: relative, not empty, no
// ".." segment, no NUL byte.
bool validName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  // Compares whole segments between slashes, so a..b passes while sub/../x fails on its second
  // one. The bound includes name.size() so that the empty last segment of sub/ is visited too; the
  // step past it ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<std::string> readEmbedded(const std::string& path) {
  const auto files = embedded::Files();
  // The binary search relies on Files() being sorted by path. It gives the first entry not below
  // path, which may be another file or the end, hence the check after it.
  const auto it = std::lower_bound(
      files.begin(), files.end(), std::string_view(path),
      [](const embedded::EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path)
    return std::unexpected(notFound(path, "file does not exist"));
  return std::string(it->data);
}

Result<std::string> readDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError("open " + path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(SysError("stat " + path, err));
  }
  // Opening a directory read-only succeeds, so it is caught here and reported as not found, before
  // read could fail with a different error.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(Error("read " + path + ": is a directory", ErrorKind::kNotFound));
  }
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(SysError("read " + path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<std::string> ReadFrontendFile(const Server& s, std::string_view name) {
  // Built before the name is checked, so that a refused name still appears in the error.
  const std::string path = std::string(s.devMode ? kDiskRoot : kEmbeddedRoot) + std::string(name);
  if (!validName(name)) return std::unexpected(notFound(path, "invalid name"));
  if (!s.devMode) return readEmbedded(path);
  auto data = readDisk(path);
  // Third-party assets come from npm packages at build time and have no
  // copy in the source tree: development mode serves the built-in ones.
  if (!data && data.error().Is(ErrorKind::kNotFound) &&
      (name.starts_with("vendor/") || name.starts_with("fonts/"))) {
    // A second miss reports the built-in path, not the disk one.
    return readEmbedded(std::string(kEmbeddedRoot) + std::string(name));
  }
  return data;
}

}  // namespace kvx::web
