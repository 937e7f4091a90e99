#pragma once
// A run that met a failure it could not report through its normal output (an
// unreadable input, an output that could not be written) still finishes, but
// the process then ends with status 1 so that scripts see it.
void noteRunFailure();
bool runHasFailed();
void resetRunFailure();  // for tests
