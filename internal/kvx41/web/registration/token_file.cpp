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

#include "pkg/shared/base/fd.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/replace_file.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/sys.h"

namespace kvx::web {
namespace {

// Temporary files are ".tokens.json." and six characters from mkstemp.
constexpr std::string_view kTempPrefix = ".tokens.json.";
constexpr size_t kTempSuffixLength = 6;

bool isTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + kTempSuffixLength) {
    return false;
  }
  for (char c : name.substr(kTempPrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The identity of whatever the token file's path holds now; unknown when
// nothing is there.
Result<TokenFile> fileAtPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TokenFile{};
    return std::unexpected(SysError("stat " + path, errno));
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

std::string tokenFilePath(std::string_view dir) { return std::string(dir) + "/tokens.json"; }

Result<TokenFileRead> readTokenFile(const std::string& dir) {
  const std::string path = tokenFilePath(dir);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

Status replaceTokenFile(const std::string& dir, std::string_view text, TokenFile& owned) {
  const std::string path = tokenFilePath(dir);
  struct stat written {};
  bool renamed = true;
  const ReplaceFileOptions options{
      .temporary_prefix = kTempPrefix,
      .mode = 0600,
      .before_rename = [&](const struct stat& st) -> Status {
        written = st;
        auto there = fileAtPath(path);
        if (!there) return std::unexpected(there.error());
        if (there->known && (!owned.known || there->dev != owned.dev || there->ino != owned.ino)) {
          return Fail(path + " is not the file this service loaded or wrote; it is left as it is");
        }
        return Ok();
      },
      // The errors read as ReplaceFile words them; a failure after the
      // rename still leaves the new file at the path, as this service's.
      .word =
          [&](ReplaceStep step, int, const Error& worded) {
            renamed = step > ReplaceStep::kRename;
            return worded;
          },
  };
  const Status st = ReplaceFile(path, text, options);
  if (renamed) owned = {.known = true, .dev = written.st_dev, .ino = written.st_ino};
  return st;
}

int removeStaleTokenTemporaries(const std::string& dir_path) {
  DIR* dir = ::opendir(dir_path.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!isTempName(name)) continue;
    const std::string path = dir_path + "/" + name;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

Result<std::string> moveDamagedTokenFile(const std::string& dir,
                                         std::chrono::system_clock::time_point now) {
  const std::string from = tokenFilePath(dir);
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
