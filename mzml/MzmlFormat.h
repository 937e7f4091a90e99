#pragma once
// The mzML arm of SpectrumFileReader::read.

#include <cstdint>

#include "base/ReadResult.h"
#include "spectra/ScanSpectrum.h"
#include "front/SpectrumFileReader.h"

struct MzmlReader;

// Opens the run (replacing an open one). On failure "ERROR: Failure reading
// input file <path>" on standard error and one message with the reason.
OpenResult openMzmlInput(SpectrumFileReader& reader, const char* path);
// With a path, opens the run as openMzmlInput; then delivers the next
// spectrum whose kind the reader's filter holds. At the end, or after a
// failure, the run is closed and the record left cleared.
ReadResult readMzmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record);
// How far the file has been read, in percent (0..100).
std::int32_t mzmlProgressPercent(const MzmlReader& run);
