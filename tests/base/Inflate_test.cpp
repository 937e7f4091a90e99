#include "base/Inflate.h"

#include <algorithm>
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
TEST(Inflate, AcceptsExactlyWhatUncompressAccepts) {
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
TEST(Inflate, RefusesCodeSetsThatZlibRefusesEvenWithTheirChecksum) {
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

TEST(Inflate, EmptyAndHugeSizes) {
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

namespace {

Bytes deflated(const Bytes& data, int level, int strategy) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&zs, uLong(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Data of every kind deflate meets: peak values, long runs, repeats at every
// distance, text, random bytes, and skewed bytes whose rare symbols and
// distances get codes longer than a root table indexes; up to 200 KB, so
// that streams hold many blocks of each type.
Bytes someData(std::mt19937_64& rng) {
    const std::size_t n = rng() % 4 == 0 ? rng() % 200000 : rng() % 3000;
    Bytes data(n);
    switch (rng() % 5) {
    case 4:
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 3000 && rng() % 8 == 0) {
                data[i] = data[i - 1 - rng() % 3000];  // far repeats, for long distance codes
                continue;
            }
            unsigned v = 0;
            while (v < 80 && rng() % 2) ++v;
            data[i] = static_cast<unsigned char>(rng() % 50 == 0 ? rng() : 3 * v);
        }
        break;
    case 0: data = peakBytes(rng); break;
    case 1:
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            data[i] = i > 40 && rng() % 4 ? data[i - 1 - rng() % 40] : static_cast<unsigned char>('a' + rng() % 6);
        break;
    default:
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i / (1 + rng() % 300));
        break;
    }
    return data;
}

}  // namespace

// Streams of every level and strategy (stored, fixed and dynamic blocks,
// runs, many blocks), whole and damaged: the own decoder takes every whole
// one, and whatever it takes zlib takes with the same bytes; the pair of
// streams decoded together gives the verdicts of each alone.
TEST(Inflate, OwnDecoderAgreesWithZlibOnStreamsOfEveryKind) {
    std::mt19937_64 rng(29);
    ZlibInflaterHandle inflater;
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int fast = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const Bytes data = someData(rng);
        Bytes block = deflated(data, int(rng() % 10), kStrategies[rng() % 5]);
        std::size_t size = data.size();
        const bool damaged = round % 3 == 1;
        if (damaged) {
            for (int k = 1 + int(rng() % 3); k > 0; --k)
                block[rng() % block.size()] ^= static_cast<unsigned char>(1 << (rng() % 8));
            if (rng() % 4 == 0) block.resize(rng() % block.size());
            if (rng() % 4 == 0) size += rng() % 3 - 1;
        }
        Bytes want;
        const bool ref = uncompressAccepts(block, size, want);
        Bytes got(size + 1);
        const bool own = inflateZlibFastPath(inflater, block.data(), block.size(), got.data(), size);
        if (!damaged) {
            ASSERT_TRUE(ref);
            ASSERT_TRUE(own);
        }
        if (own) {
            ++fast;
            ASSERT_TRUE(ref);
            ASSERT_EQ(std::memcmp(got.data(), want.data(), size), 0);
        }
        int accepted = 0;
        expectSameVerdict(inflater, block, size, accepted);

        // Paired with a whole stream, in either order.
        const Bytes other = peakBytes(rng);
        const Bytes otherBlock = compressed(other);
        Bytes a(size + 1), b(other.size() + 1);
        InflatedPair pair = inflateZlibExactPair(inflater, block.data(), block.size(), a.data(), size,
                                                 otherBlock.data(), otherBlock.size(), b.data(), other.size());
        EXPECT_EQ(pair.first, ref);
        EXPECT_TRUE(pair.second);
        if (ref) {
            EXPECT_EQ(std::memcmp(a.data(), want.data(), size), 0);
        }
        EXPECT_EQ(Bytes(b.begin(), b.begin() + std::ptrdiff_t(other.size())), other);
        std::fill(b.begin(), b.end(), 0);
        pair = inflateZlibExactPair(inflater, otherBlock.data(), otherBlock.size(), b.data(), other.size(),
                                    block.data(), block.size(), a.data(), size);
        EXPECT_TRUE(pair.first);
        EXPECT_EQ(pair.second, ref);
        if (ref) {
            EXPECT_EQ(std::memcmp(a.data(), want.data(), size), 0);
        }
        EXPECT_EQ(Bytes(b.begin(), b.begin() + std::ptrdiff_t(other.size())), other);

        // Queued with stored and coded streams, more than one group of
        // four: each verdict and each output on its own.
        const Bytes stored = deflated(other, 0, Z_DEFAULT_STRATEGY);
        const Bytes* blocks[] = {&otherBlock, &block, &stored, &block, &otherBlock};
        const std::size_t sizes[] = {other.size(), size, other.size(), size, other.size()};
        std::vector<Bytes> outs;
        std::vector<InflateJob> jobs;
        for (std::size_t j = 0; j < std::size(blocks); ++j) outs.emplace_back(sizes[j] + 1);
        for (std::size_t j = 0; j < std::size(blocks); ++j)
            jobs.push_back({blocks[j]->data(), blocks[j]->size(), outs[j].data(), sizes[j], false});
        std::shuffle(jobs.begin(), jobs.end(), rng);
        ASSERT_TRUE(inflateZlibExactJobs(inflater, jobs.data(), jobs.size()));
        for (const InflateJob& job : jobs) {
            const bool isBlock = job.src == block.data();
            EXPECT_EQ(job.accepted, isBlock ? ref : true);
            if (!job.accepted || job.size == 0) continue;
            if (isBlock) {
                EXPECT_EQ(std::memcmp(job.dst, want.data(), size), 0);
            } else {
                EXPECT_EQ(std::memcmp(job.dst, other.data(), other.size()), 0);
            }
        }

        // Of unknown size: the limit decides between the bytes and tooLong.
        std::vector<std::uint8_t> out;
        const InflateStatus whole = inflateUpTo(inflater, block.data(), block.size(), data.size(), out);
        const bool refWhole = uncompressAccepts(block, data.size(), want);
        EXPECT_EQ(whole == InflateStatus::ok, refWhole);
        if (refWhole) {
            EXPECT_EQ(out, Bytes(want.begin(), want.begin() + std::ptrdiff_t(data.size())));
            if (!data.empty()) {
                EXPECT_EQ(inflateUpTo(inflater, block.data(), block.size(), data.size() - 1, out),
                          InflateStatus::tooLong);
            }
        }
    }
    EXPECT_GT(fast, 900);
}

// Bytes that are no deflate data behind a valid header, and streams cut at
// every length: refused alike, the cut ones named so when the size is open.
TEST(Inflate, RandomBytesAndCutStreams) {
    std::mt19937_64 rng(31);
    ZlibInflaterHandle inflater;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes block(2 + rng() % 64);
        for (auto& b : block) b = static_cast<unsigned char>(rng());
        block[0] = 0x78;
        block[1] = 0x9c;
        expectSameVerdict(inflater, block, rng() % 200, accepted);
    }
    const Bytes data = peakBytes(rng);
    const Bytes block = compressed(data);
    std::vector<std::uint8_t> out;
    for (std::size_t cut = 0; cut < block.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes part(block.begin(), block.begin() + std::ptrdiff_t(cut));
        expectSameVerdict(inflater, part, data.size(), accepted);
        EXPECT_EQ(inflateUpTo(inflater, part.data(), part.size(), data.size() + 100, out), InflateStatus::truncated);
    }
}
