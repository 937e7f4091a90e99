#pragma once
// Scan numbering and kinds of mzML spectra: the MS level that decides the
// kind, and the scan number taken from the nativeID (see MzmlReader.h).

#include <cstdint>

#include "mzml/MzmlInput.h"
#include "mzml/MzmlSpectrum.h"
#include "spectra/ScanSpectrum.h"

// The MS level: "ms level", else 1 for an "MS1 spectrum", else 0.
int kindLevel(const SpectrumState& st);
ScanKind kindOfLevel(int level);
// The scan number of the spectrum by its id; never 0.
std::int32_t scanNumberOf(const MzmlInput& r, const SpectrumState& st);
