#include "pkg/shared/base/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteAll(fds[1], data, "pipe").has_value());
  ::close(fds[1]);
  drain.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);

  const Status st = WriteAll(-1, "late", "./closed");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "write ./closed: bad file descriptor");
}

}  // namespace
}  // namespace kvx
