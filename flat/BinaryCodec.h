#pragma once
// The codec state the compressed flat layout keeps from one spectrum to the
// next: held by the input being read and by each batch being written.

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

// What the compressed layout keeps from one spectrum to the next, so that a
// run allocates it once: the peak values as stored and the codecs' states.
struct BinaryCodecState {
    std::vector<unsigned char> mzValues;         // n float64, little-endian
    std::vector<unsigned char> intensityValues;  // n float32, little-endian
    ZlibInflaterHandle inflater;
    BinaryDeflater deflater;
};
