#pragma once
// mzML as one input format: open a run, read its spectra one at a time in
// file order, tell how far the reading is.

#include <cstdint>
#include <memory>

#include "base/ReadResult.h"
#include "base/RunLog.h"
#include "mzml/MzmlReader.h"
#include "spectra/ScanSpectrum.h"

// Opens the run into `slot`; messages go to `log`. On failure `slot` is
// empty, and "ERROR: Failure reading input file <path>" is on standard error
// with one message giving the reason.
OpenResult openMzml(std::unique_ptr<MzmlInput>& slot, const char* path, RunLog& log);
// Delivers the next spectrum whose kind `filter` holds. Anything but
// `spectrum` ends the run: the record is left cleared and the input is to be
// closed.
ReadResult readMzml(MzmlInput& in, const KindFilter& filter, ScanSpectrum& record);
// How far the file has been read, in percent (0..100).
std::int32_t mzmlProgress(const MzmlInput& in);
