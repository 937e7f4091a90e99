#pragma once
// Decoders of the three MS-Numpress codecs used in mzML binary arrays:
// linear prediction (m/z), positive integer and short logged float
// (intensities). Each appends the decoded values to `out` and never reads
// past `size` bytes; a stream that breaks its layout is reported, not guessed.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class NumpressStatus {
    ok,
    truncated,       // a length the layout does not allow, or a value running past the end
    badFixedPoint,   // the scale factor is zero, negative, infinite or not a number
};

// Linear prediction: 8-byte big-endian scale f, two 32-bit little-endian
// values, then half-byte residuals of the second difference; values are v/f.
NumpressStatus decodeNumpressLinear(const std::uint8_t* data, std::size_t size, std::vector<double>& out);
// Positive integer: half-byte unsigned integers, no header.
NumpressStatus decodeNumpressPic(const std::uint8_t* data, std::size_t size, std::vector<double>& out);
// Short logged float: 8-byte big-endian scale f, then 16-bit little-endian u
// per value; values are exp(u/f) - 1.
NumpressStatus decodeNumpressSlof(const std::uint8_t* data, std::size_t size, std::vector<double>& out);

// Largest number of bytes an encoding of `count` values can take, for bounding
// inflated Numpress streams (9 half-bytes per value at worst, plus headers).
inline std::size_t numpressBytesBound(std::size_t count) { return 16 + count / 2 * 9 + 5; }
