#include "spectra/RunStatus.h"

namespace {
bool failed = false;
}

void noteRunFailure() { failed = true; }
bool runHasFailed() { return failed; }
void resetRunFailure() { failed = false; }
