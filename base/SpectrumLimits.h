#pragma once
// Bounds that every spectrum reader applies, so that no input, however
// hostile, makes one spectrum take more memory than a run can give it.

#include <cstddef>

// Peaks of one spectrum. Real spectra hold up to a few million points
// (profile scans of the largest instruments); this keeps one spectrum, its
// decode buffers and its output text well under 1 GB. A spectrum that holds
// more is passed over with a message and counted as not read.
inline constexpr std::size_t kMaxSpectrumPeaks = std::size_t(1) << 23;
