#pragma once
// The peak arrays of mzXML and mzData scans: base64 text, for mzXML
// optionally zlib-compressed, of 32- or 64-bit values in network (big-endian)
// or little-endian byte order.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "xmlrun/XmlInput.h"
#include "xmlrun/XmlScanHeader.h"
#include "base/Base64.h"  // the lenient decoder of the peak texts
#include "spectra/ScanSpectrum.h"

// Decoded peaks: m/z at 2i, intensity at 2i + 1, for i below `pairs`.
// When `points` is set, an array of pairs (the common layout) goes straight
// into it instead, as the spectrum record holds peaks, and `inPoints` says
// so; separate and ruler arrays still go to `values`.
struct PeakArray {
    std::vector<double> values;
    std::size_t pairs = 0;
    std::vector<PeakPoint>* points = nullptr;
    bool inPoints = false;
};

// The peak count of the scan at `offset`: mzXML peaksCount, mzData length
// of the first array (0 when none).
std::int32_t readPeakCount(XmlInput& run, std::int64_t offset);

// Decodes the peaks of the scan whose start tag is at `offset`. False, with
// no pairs, when the scan has no positive peak count (mzXML peaksCount,
// mzData length of its first array), when an encoding is not supported, when
// no array is found, or when a zlib array does not inflate to exactly the
// size that its peak count gives. An array that holds fewer values than the
// count gives yields the pairs it holds. Messages on standard error name the
// scan; at most kMaxPeakMessages of them per file.
bool readPeaks(XmlInput& run, std::int64_t offset, PeakArray& out);
// The same for the scan whose header was just read (readScanHeader), where
// the header left off (an mzXML scan's start tag is not read again).
bool readPeaks(XmlInput& run, const XmlScanHeader& header, PeakArray& out);

inline constexpr int kMaxPeakMessages = 20;

// Ruler arrays hold runs of -1, start m/z, m/z step, then intensities:
// expands `values` into at most `count` (m/z, intensity) pairs.
void expandRuler(const double* values, std::size_t n, std::size_t count, PeakArray& out);
