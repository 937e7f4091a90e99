#include "spectra/RunStatus.h"

#include "base/RunLog.h"

namespace {
bool failed = false;
}

void noteRunFailure() { failed = true; }
// The readers mark failures in the run log; both count until every caller
// asks the log.
bool runHasFailed() { return failed || defaultRunLog().failed; }
void resetRunFailure() {
    failed = false;
    defaultRunLog().failed = false;
}
