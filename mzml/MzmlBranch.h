#pragma once
// The mzML arm of SpectrumFileReader::readSpectrum.

#include <cstdint>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;
struct MzmlReader;

// With a path, opens the run (replacing an open one; an open failure prints
// "ERROR: Failure reading input file <path>" on standard error and marks the
// run failed); then delivers the next spectrum whose kind the reader's filter
// holds. True when one was delivered; at the end, or after a failure, the run
// is closed and the record left cleared.
bool readMzmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record);
// How far the file has been read, in percent (0..100).
std::int32_t mzmlProgressPercent(const MzmlReader& run);
