/*
 * Applies the restrictions in order and stops at the first one the system refuses; on systems
 * other than Linux and FreeBSD only the core-file limit is set.
 */
#include "pkg/shared/base/hardening.h"

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif

#include <cerrno>

#include "pkg/shared/base/sys.h"

namespace kvx {
namespace {

// Must directly follow the failed call, before anything else can change errno.
Status errnoFail(const char* step) { return std::unexpected(SysError(step, errno)); }

}  // namespace

Status HardenProcess() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return errnoFail("disable core files");
#if defined(__linux__)
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errnoFail("mark process not dumpable");
#elif defined(__FreeBSD__)
  int trace = PROC_TRACE_CTL_DISABLE;
  if (::procctl(P_PID, ::getpid(), PROC_TRACE_CTL, &trace) != 0) {
    return errnoFail("mark process not traceable");
  }
#endif
  return Ok();
}

}  // namespace kvx
