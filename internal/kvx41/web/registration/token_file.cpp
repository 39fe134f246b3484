// The token file on disk: read at start, damaged files moved aside, atomic
// replacement through a locked temporary file, and removal of the temporary
// files a killed process left.

#include "internal/kvx41/web/registration/token_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "pkg/shared/base/format.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/sys.h"

namespace kvx::web {
namespace {

// Temporary files are ".tokens.json." and six characters from mkstemp.
constexpr std::string_view kTempPrefix = ".tokens.json.";
constexpr size_t kTempSuffixLength = 6;

// Closes the descriptor on every way out.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's own failure.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool isTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempSuffixLength) {
    return false;
  }
  for (char c : name.substr(kTempPrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A new temporary file beside the token file, locked and still linked under
// its name (a cleaner of another process may take a file between its
// creation and its lock; then another one is made).
Status makeLockedTemp(std::string& path, int& fd_out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    path = std::string(kTokenDir) + "/" + std::string(kTempPrefix) + "XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return std::unexpected(SysError("open " + path, errno));
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      fd_out = fd;
      return Ok();
    }
    ::close(fd);
  }
  return Fail("open " + path + ": temporary file removed while it was being made");
}

// The identity of whatever the token file's path holds now; unknown when
// nothing is there.
Result<TokenFile> fileAtPath() {
  struct stat st {};
  if (::lstat(std::string(kTokenFile).c_str(), &st) != 0) {
    if (errno == ENOENT) return TokenFile{};
    return std::unexpected(SysError("stat " + std::string(kTokenFile), errno));
  }
  return TokenFile{.known = true, .dev = st.st_dev, .ino = st.st_ino};
}

std::string utcStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

Result<TokenFileRead> readTokenFile() {
  const std::string path(kTokenFile);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return TokenFileRead{};
    return std::unexpected(SysError("open " + path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("stat " + path, errno));
  TokenFileRead out;
  out.file = {.known = true, .dev = st.st_dev, .ino = st.st_ino};
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      Wipe(buf, sizeof buf);
      Wipe(text);
      return std::unexpected(SysError("read " + path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  Wipe(buf, sizeof buf);
  out.text = std::move(text);
  return out;
}

Status replaceTokenFile(std::string_view text, TokenFile& owned) {
  std::string tmp;
  int raw_fd = -1;
  if (Status st = makeLockedTemp(tmp, raw_fd); !st) return st;
  OwnedFd fd(raw_fd);
  auto fail = [&](Error e) -> Status {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  if (Status st = WriteAll(fd.get(), text, tmp); !st) return fail(st.error());
  if (::fchmod(fd.get(), 0600) != 0) return fail(SysError("chmod " + tmp, errno));
  if (::fsync(fd.get()) != 0) return fail(SysError("sync " + tmp, errno));
  struct stat written {};
  if (::fstat(fd.get(), &written) != 0) return fail(SysError("stat " + tmp, errno));

  auto there = fileAtPath();
  if (!there) return fail(there.error());
  if (there->known && (!owned.known || there->dev != owned.dev || there->ino != owned.ino)) {
    return fail(Error(std::string(kTokenFile) +
                      " is not the file this service loaded or wrote; it is left as it is"));
  }
  if (::rename(tmp.c_str(), std::string(kTokenFile).c_str()) != 0) {
    return fail(SysError("rename " + tmp, errno));
  }
  owned = {.known = true, .dev = written.st_dev, .ino = written.st_ino};
  // The rename is durable only once the directory is flushed.
  OwnedFd dir(::open(std::string(kTokenDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
    return std::unexpected(SysError("sync " + std::string(kTokenDir), errno));
  }
  return Ok();  // closing the temporary file's descriptor releases its lock
}

int removeStaleTokenTemporaries() {
  const std::string dir_path(kTokenDir);
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!isTempName(name)) continue;
    const std::string path = dir_path + "/" + name;
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A writer holds its lock from creation to rename: a file nobody holds
    // was left by a process that is gone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

Result<std::string> moveDamagedTokenFile(std::chrono::system_clock::time_point now) {
  const std::string from(kTokenFile);
  const std::string base = from + ".damaged-" + utcStamp(now);
  for (int n = 0; n < 100; ++n) {
    const std::string to = n == 0 ? base : Sprintf("%s-%d", base.c_str(), n);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) continue;  // never over an earlier copy
    if (errno != ENOENT) return std::unexpected(SysError("stat " + to, errno));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(SysError("rename " + from, errno));
    }
    // Owner-only, like the token file (a directory keeps its owner's search
    // right so that what is inside can be read back).
    if (::lstat(to.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      ::chmod(to.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600);
    }
    return to;
  }
  return Fail("rename " + from + ": every name for a damaged copy is taken");
}

}  // namespace kvx::web
