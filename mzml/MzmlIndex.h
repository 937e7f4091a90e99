#pragma once
// The spectrum index of indexedmzML files: read and checked when the run is
// opened, then used to seek past unwanted spectra while it proves right.

#include "mzml/MzmlInput.h"
#include "mzml/MzmlSpectrum.h"

// The warning given when the index is dropped (%s: the path).
inline constexpr const char* kIndexUnusable =
    "mzML: the spectrum index of %s does not match the file; reading it in order";

// Reads the spectrum index of an indexedmzML file: the offset named at its
// end must land on "<indexList", and every entry must be a whole number
// inside the file; anything else leaves no index.
void loadIndex(MzmlInput& r);
// Seeks past an unwanted spectrum to the index entry that follows it, when
// that entry lands on the start tag of the next spectrum (id and index
// checked). True when `r.token` now holds that start tag. A wrong entry drops
// the index for the rest of the file.
bool jumpByIndex(MzmlInput& r, const SpectrumState& st);
