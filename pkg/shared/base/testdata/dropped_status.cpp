// Compiled by the must-not-compile check in this directory's CMakeLists.txt:
// builds cleanly as it stands, and must fail once KVX_DROP_RESULT is defined.
#include "pkg/shared/base/error.h"

namespace {

kvx::Status save() { return kvx::Ok(); }
kvx::Result<int> count() { return 3; }

kvx::Status use() {
#ifdef KVX_DROP_RESULT
  save();
  count();
#else
  KVX_RETURN_IF_ERROR(save());
  KVX_ASSIGN_OR_RETURN(int n, count());
  (void)n;
#endif
  return kvx::Ok();
}

}  // namespace

int main() { return use() ? 0 : 1; }
