/*
 * Checks the system helpers against the real system: error texts and kinds from a table, a large
 * write through a pipe, and directory creation below a fresh directory in /tmp. The messages are
 * compared in full, so the tests depend on the C library's wording of each cause.
 */
#include "pkg/shared/base/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(Sys, SysErrorReadsContextThenLowerCaseCauseAndKeepsTheKind) {
  struct Case {
    int err;
    std::string message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, "open ./x: no such file or directory", ErrorKind::kNotFound},
      {ENOTDIR, "open ./x: not a directory", ErrorKind::kNotFound},
      {EACCES, "open ./x: permission denied", ErrorKind::kPermissionDenied},
      {EPERM, "open ./x: operation not permitted", ErrorKind::kPermissionDenied},
      {EEXIST, "open ./x: file exists", ErrorKind::kAlreadyExists},
      {EIO, "open ./x: input/output error", ErrorKind::kUnknown},
  };
  for (const Case& c : cases) {
    const Error e = SysError("open ./x", c.err);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.kind(), c.kind) << c.message;
  }
}

TEST(Sys, WriteAllWritesEverythingOrSaysWhy) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(40000, 'x');  // more than one pipe buffer holds at once
  std::string got;
  const int reader = fds[0];
  // The pipe needs a reader running alongside the writer: once its buffer is full, write blocks
  // until bytes are taken out.
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteAll(fds[1], data, "pipe").has_value());
  ::close(fds[1]);
  // The reader's loop ends when read returns 0, which needs the write end closed first; joining
  // before that would hang. After the join, got can be read without a lock.
  drain.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);

  // No open descriptor is ever -1, so write fails at once with EBADF.
  const Status st = WriteAll(-1, "late", "./closed");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "write ./closed: bad file descriptor");
}

TEST(Sys, MakeDirsCreatesMissingParentsAndKeepsWhatExists) {
  // mkdtemp replaces the X's in place, so the template must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/kvx-sys-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string deep = root + "/a/b/c";
  ASSERT_TRUE(MakeDirs(deep, 0700).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits. mkdir also applies the umask, but a usual one such as 022
  // clears no owner bits, so 0700 comes out whole.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakeDirs(deep, 0700).has_value());  // already there

  const std::string file = root + "/a/file";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // stat on file/d fails, so MakeDirs turns to the parent; that exists but is a regular file, and
  // the error therefore names file and not file/d.
  const Status in_the_way = MakeDirs(file + "/d", 0700);
  ASSERT_FALSE(in_the_way.has_value());
  EXPECT_EQ(in_the_way.error().message(), "mkdir " + file + ": not a directory");

  ASSERT_EQ(std::system(("rm -rf " + root).c_str()), 0);
}

}  // namespace
}  // namespace kvx
