// Compiled by the must-not-compile check in this directory's CMakeLists.txt:
// builds cleanly as it stands, and must fail once KVX_DROP_RESULT is defined.
#include "pkg/shared/base/error.h"

namespace {

kvx::Status Save() { return kvx::Ok(); }
kvx::Result<int> Count() { return 3; }

kvx::Status Use() {
#ifdef KVX_DROP_RESULT
  Save();
  Count();
#else
  KVX_RETURN_IF_ERROR(Save());
  KVX_ASSIGN_OR_RETURN(int n, Count());
  (void)n;
#endif
  return kvx::Ok();
}

}  // namespace

int main() { return Use() ? 0 : 1; }
