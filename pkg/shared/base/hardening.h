#pragma once
// Keeping the process's memory to itself: no core file and no reading of its
// memory by other processes of the same user.

#include "pkg/shared/base/error.h"

namespace kvx {

// Sets the core-file limit (soft and hard) to zero and marks the process as
// not dumpable, so neither a crash nor SIGQUIT writes its memory to disk and
// a debugger of the same user cannot attach. Called first thing at start, in
// every mode, before any secret is read. Fails with "<step>: <cause>" when
// the system refuses a step.
Status HardenProcess();

}  // namespace kvx
