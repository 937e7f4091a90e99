// libFuzzer target for the inflater: its verdict and bytes against zlib's
// uncompress. The first two input bytes are the expected inflated size
// (little-endian); the rest is the stream. Each entry point must accept
// exactly what uncompress accepts into a buffer of that size, with the same
// bytes, alone and paired with a whole stream in either order.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/Inflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// The whole stream paired with the fuzzed one: a few hundred bytes of rising
// doubles, as the m/z block of a spectrum holds.
const Bytes& wholeStream(Bytes& plain) {
    static Bytes raw, block;
    if (block.empty()) {
        for (int i = 0; i < 60; ++i) {
            const double mz = 100.0 + 13.25 * i;
            unsigned char b[8];
            std::memcpy(b, &mz, 8);
            raw.insert(raw.end(), b, b + 8);
        }
        block.resize(compressBound(uLong(raw.size())));
        uLongf length = uLongf(block.size());
        require(compress(block.data(), &length, raw.data(), uLong(raw.size())) == Z_OK);
        block.resize(length);
    }
    plain = raw;
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t want = std::size_t(data[0]) | std::size_t(data[1]) << 8;
    const unsigned char* src = data + 2;
    const std::size_t srcLen = size - 2;

    Bytes ref(want + 1), got(want + 1), fast(want + 1);
    uLongf length = uLongf(want);
    const bool accepted = uncompress(ref.data(), &length, src, uLong(srcLen)) == Z_OK && length == want;

    static ZlibInflaterHandle inflater;
    require(inflateZlibExact(inflater, src, srcLen, got.data(), want) == accepted);
    if (accepted) require(std::memcmp(got.data(), ref.data(), want) == 0);
    if (inflateZlibFastPath(inflater, src, srcLen, fast.data(), want))
        require(accepted && std::memcmp(fast.data(), ref.data(), want) == 0);
    require(zlibInflatesTo(inflater, src, srcLen, want) == accepted);

    Bytes plain;
    const Bytes& other = wholeStream(plain);
    Bytes otherOut(plain.size());
    got.assign(want + 1, 0);
    InflatedPair pair = inflateZlibExactPair(inflater, src, srcLen, got.data(), want, other.data(), other.size(),
                                             otherOut.data(), otherOut.size());
    require(pair.first == accepted && pair.second && otherOut == plain);
    if (accepted) require(std::memcmp(got.data(), ref.data(), want) == 0);
    got.assign(want + 1, 0);
    otherOut.assign(plain.size(), 0);
    pair = inflateZlibExactPair(inflater, other.data(), other.size(), otherOut.data(), otherOut.size(), src, srcLen,
                                got.data(), want);
    require(pair.first && pair.second == accepted && otherOut == plain);
    if (accepted) require(std::memcmp(got.data(), ref.data(), want) == 0);
    // Both streams the one given: each verdict is zlib's.
    Bytes again(want + 1);
    got.assign(want + 1, 0);
    pair = inflateZlibExactPair(inflater, src, srcLen, got.data(), want, src, srcLen, again.data(), want);
    require(pair.first == accepted && pair.second == accepted);
    if (accepted) require(std::memcmp(got.data(), ref.data(), want) == 0 && std::memcmp(again.data(), ref.data(), want) == 0);
    // Queued five deep (two groups): the fuzzed stream between whole ones.
    std::vector<Bytes> outs(5);
    InflateJob jobs[5];
    for (int j = 0; j < 5; ++j) {
        const bool mine = j % 2 == 1;
        outs[std::size_t(j)].assign((mine ? want : plain.size()) + 1, 0);
        jobs[j] = {mine ? src : other.data(), mine ? srcLen : other.size(), outs[std::size_t(j)].data(),
                   mine ? want : plain.size(), false};
    }
    require(inflateZlibExactJobs(inflater, jobs, 5));
    for (int j = 0; j < 5; ++j) {
        const bool mine = j % 2 == 1;
        require(jobs[j].accepted == (mine ? accepted : true));
        if (jobs[j].accepted)
            require(std::memcmp(outs[std::size_t(j)].data(), mine ? ref.data() : plain.data(), mine ? want : plain.size()) == 0);
    }
    return 0;
}
