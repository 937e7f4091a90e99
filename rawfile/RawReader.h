#pragma once
// Reading Thermo RAW files through the component of rawfile/RawComponent.h.

#include <cstdint>
#include <memory>
#include <span>

#include "base/ReadResult.h"
#include "spectra/ScanSpectrum.h"

struct RawInput;  // rawfile/RawInput.h

// Creates the RAW input and tries to create the component; `rawAvailable`
// says whether that worked. Never null.
std::unique_ptr<RawInput> createRawInput();

// Delivers the next scan of the open RAW file whose kind `kinds` holds (an
// empty filter delivers every scan); a path first closes the open file and
// opens that one (the component opens a file and makes its first scan the
// current one in one step). Messages go to the input's log. `spectrum`
// exactly when a scan was delivered; otherwise the record is left cleared. A
// file the component does not open gives `readError` after one message; a file without scans is closed at once
// (`end`). A component call that fails (negative result code) is reported in
// one line on standard output, closes the file, stops the reading, marks the
// run failed in the input's log and gives `readError`.
ReadResult readRaw(RawInput& raw, const char* path, const KindFilter& kinds, ScanSpectrum& record);

// Current scan against last scan, in percent (truncated); -1 when no RAW file
// is open.
std::int32_t rawProgress(const RawInput& raw);

// True when no pair of the mass list (interleaved m/z and intensity values,
// `pairCount` pairs, which the span must hold) has an m/z at or above
// precursorMz + 20.
bool isSinglyCharged(std::span<const double> massList, std::int32_t pairCount, double precursorMz);
