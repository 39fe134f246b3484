#include "pkg/shared/base/hardening.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <gtest/gtest.h>

namespace kvx {
namespace {

// Runs in a child so the rest of the suite keeps its own limits; the child
// reports through its exit status which check failed.
TEST(HardenProcessTest, NoCoreFileAndNotDumpable) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!HardenProcess().has_value()) ::_exit(10);
    rlimit lim{};
    if (::getrlimit(RLIMIT_CORE, &lim) != 0) ::_exit(11);
    if (lim.rlim_cur != 0 || lim.rlim_max != 0) ::_exit(12);
#if defined(__linux__)
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(13);
#endif
    // The hard limit is down too: it cannot be raised again.
    const rlimit raise{RLIM_INFINITY, RLIM_INFINITY};
    if (::getuid() != 0 && ::setrlimit(RLIMIT_CORE, &raise) == 0) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kvx
