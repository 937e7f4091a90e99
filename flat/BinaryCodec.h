#pragma once
// The codec state the compressed flat layout keeps from one spectrum to the
// next: held by the input being read and by each batch being written.

#include <cstdint>
#include <vector>
#include <zlib.h>

#include "base/Inflate.h"

// zlib's deflate at its default level, kept and reset per block.
struct BinaryDeflater {
    z_stream stream{};
    bool ready = false;  // stream initialised
    BinaryDeflater() = default;
    BinaryDeflater(const BinaryDeflater&) = delete;
    BinaryDeflater& operator=(const BinaryDeflater&) = delete;
    ~BinaryDeflater();
};

// The blocks of the spectrum after the one being read, inflated together
// with its blocks (two streams decode faster together than one after the
// other), and kept until that spectrum is read. Keyed by where it lies and
// what its record says, so that only the same bytes can take them.
struct InflatedAhead {
    std::int64_t offset = -1;  // file offset of the spectrum; -1: nothing kept
    std::int32_t peakCount = 0;
    std::int32_t mzLength = 0;
    std::int32_t intensityLength = 0;
    InflatedPair verdict;                        // zlib's verdict on each block
    std::vector<unsigned char> mzValues;         // its values, as below
    std::vector<unsigned char> intensityValues;
};

// What the compressed layout keeps from one spectrum to the next, so that a
// run allocates it once: the peak values as stored and the codecs' states.
struct BinaryCodecState {
    std::vector<unsigned char> mzValues;         // n float64, little-endian
    std::vector<unsigned char> intensityValues;  // n float32, little-endian
    InflatedAhead ahead;                         // reading only
    ZlibInflaterHandle inflater;
    BinaryDeflater deflater;
};
