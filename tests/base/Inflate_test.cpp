#include "base/Inflate.h"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes compressed(const Bytes& data) {
    Bytes out(compressBound(uLong(data.size())));
    uLongf length = uLongf(out.size());
    EXPECT_EQ(compress(out.data(), &length, data.data(), uLong(data.size())), Z_OK);
    out.resize(length);
    return out;
}

// Peak-like data: rising m/z values at 4 decimals or float intensities.
Bytes peakBytes(std::mt19937_64& rng) {
    const std::size_t n = rng() % 700;
    Bytes bytes;
    if (rng() % 2) {
        std::vector<double> mz(n);
        double x = 100;
        for (double& m : mz) m = std::round((x += double(rng() % 100000) / 1e4) * 1e4) / 1e4;
        bytes.resize(n * 8);
        if (n) std::memcpy(bytes.data(), mz.data(), bytes.size());
    } else {
        std::vector<float> in(n);
        for (float& v : in) v = float(rng() % 100000) * 1.5f;
        bytes.resize(n * 4);
        if (n) std::memcpy(bytes.data(), in.data(), bytes.size());
    }
    return bytes;
}

// uncompress into a buffer of exactly `size` bytes: the verdict to match.
bool uncompressAccepts(const Bytes& block, std::size_t size, Bytes& out) {
    out.assign(size + 1, 0);
    uLongf length = uLongf(size);
    return uncompress(out.data(), &length, block.data(), uLong(block.size())) == Z_OK && length == size;
}

void expectSameVerdict(ZlibInflaterHandle& inflater, const Bytes& block, std::size_t size, int& accepted) {
    Bytes want, got(size + 1);
    const bool ref = uncompressAccepts(block, size, want);
    const bool fast = inflateZlibExact(inflater, block.data(), block.size(), got.data(), size);
    ASSERT_EQ(fast, ref);
    Bytes viaRef(size + 1);
    ASSERT_EQ(inflateZlibExactReference(inflater, block.data(), block.size(), viaRef.data(), size), ref);
    ASSERT_EQ(zlibInflatesTo(inflater, block.data(), block.size(), size), ref);
    if (!ref) return;
    ++accepted;
    ASSERT_EQ(std::memcmp(got.data(), want.data(), size), 0);
    ASSERT_EQ(std::memcmp(viaRef.data(), want.data(), size), 0);
}

// Whole, cut, extended, bit-flipped blocks, expected sizes one off, and
// headers zlib refuses (window over 32 KiB, preset dictionary, bad check).
TEST(ZlibBlock, AcceptsExactlyWhatUncompressAccepts) {
    std::mt19937_64 rng(7);
    ZlibInflaterHandle inflater;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const Bytes data = peakBytes(rng);
        Bytes block = compressed(data);
        std::size_t size = data.size();
        switch (round % 8) {
        case 1: block[rng() % block.size()] ^= static_cast<unsigned char>(1 << (rng() % 8)); break;
        case 2: block.resize(rng() % block.size()); break;
        case 3: block.insert(block.end(), rng() % 9, 0x5a); break;
        case 4: size += 1; break;
        case 5: size -= size ? 1 : 0; break;
        case 6: {
            static const unsigned char kHeaders[][2] = {{0x88, 0x98}, {0x78, 0xbb}, {0x78, 0x9d}, {0x79, 0x9c}, {0x08, 0x1d}};
            const auto& h = kHeaders[rng() % 5];
            block[0] = h[0];
            block[1] = h[1];
            break;
        }
        default: break;
        }
        expectSameVerdict(inflater, block, size, accepted);
    }
    EXPECT_GT(accepted, 1000);
}

// Damaged Huffman code lengths give codes that ISA-L decodes but zlib
// refuses (incomplete or over-subscribed sets). With the Adler-32 made to
// match what ISA-L decodes, such a block must still be refused.
TEST(ZlibBlock, RefusesCodeSetsThatZlibRefusesEvenWithTheirChecksum) {
    std::mt19937_64 rng(11);
    ZlibInflaterHandle inflater;
    int accepted = 0, rewrapped = 0;
    inflate_state s;
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE(round);
        const Bytes data = peakBytes(rng);
        Bytes block = compressed(data);
        if (block.size() < 16) continue;
        block[2 + rng() % std::min<std::size_t>(block.size() - 6, 80)] ^= static_cast<unsigned char>(1 << (rng() % 8));
        Bytes out(data.size() * 2 + 64);
        isal_inflate_init(&s);
        s.crc_flag = ISAL_DEFLATE;
        s.next_in = block.data() + 2;
        s.avail_in = std::uint32_t(block.size() - 6);
        s.next_out = out.data();
        s.avail_out = std::uint32_t(out.size());
        if (isal_inflate(&s) != ISAL_DECOMP_OK || s.block_state != ISAL_BLOCK_FINISH) continue;
        const uLong adler = adler32(adler32(0, nullptr, 0), out.data(), s.total_out);
        for (int i = 0; i < 4; ++i) block[block.size() - 1 - i] = static_cast<unsigned char>(adler >> (8 * i));
        ++rewrapped;
        expectSameVerdict(inflater, block, s.total_out, accepted);
    }
    EXPECT_GT(rewrapped, 500);
    EXPECT_LT(accepted, rewrapped);  // zlib refuses a share of them
}

TEST(ZlibBlock, EmptyAndHugeSizes) {
    ZlibInflaterHandle inflater;
    const Bytes empty = compressed({});
    unsigned char spare[1];
    EXPECT_TRUE(inflateZlibExact(inflater, empty.data(), empty.size(), spare, 0));
    EXPECT_FALSE(inflateZlibExact(inflater, empty.data(), empty.size(), spare, 1));
    EXPECT_FALSE(inflateZlibExact(inflater, empty.data(), 0, spare, 0));
    // A size far beyond what the stream gives is refused without output.
    EXPECT_FALSE(zlibInflatesTo(inflater, empty.data(), empty.size(), std::size_t(1) << 40));
}

}  // namespace
