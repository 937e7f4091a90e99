#pragma once
// The peak arrays of mzXML and mzData scans: base64 text, for mzXML
// optionally zlib-compressed, of 32- or 64-bit values in network (big-endian)
// or little-endian byte order.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "xmlrun/XmlInput.h"

// State of a base64 decode that runs over several pieces of text.
struct Base64Decoder {
    std::uint32_t bits = 0;      // the characters of the group begun, 6 bits each
    int chars = 0;               // characters in that group, 0 to 3
    std::size_t pendingPads = 0; // '=' not yet known to be padding
};

// Decodes base64 text up to its first '<', which it does not consume.
// Tab, line feed, carriage return and space are passed over; a character
// outside the alphabet counts as the value 0, except that '=' characters
// with nothing but white space after them up to the end are padding. Writes
// at most text.size() / 4 * 3 + 4 bytes at `out`; returns the number
// written; `used` is the number of characters consumed and `ended` tells
// whether the '<' was met.
std::size_t decodeBase64Chunk(Base64Decoder& d, std::string_view text, unsigned char* out, std::size_t& used,
                              bool& ended);
// The bytes of a group cut short by the end of the text (at most 2, written
// at `out`); returns their number.
std::size_t finishBase64(Base64Decoder& d, unsigned char* out);
// Decodes a whole text (up to a '<' or its end) into `out`.
void decodeBase64(std::string_view text, std::vector<unsigned char>& out);

// Decoded peaks: m/z at 2i, intensity at 2i + 1, for i below `pairs`.
struct PeakArray {
    std::vector<double> values;
    std::size_t pairs = 0;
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

inline constexpr int kMaxPeakMessages = 20;

// Ruler arrays hold runs of -1, start m/z, m/z step, then intensities:
// expands `values` into at most `count` (m/z, intensity) pairs.
void expandRuler(const double* values, std::size_t n, std::size_t count, PeakArray& out);
