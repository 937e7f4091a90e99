/*
 * Checks the deflate writers by having zlib unpack their output and comparing the bytes. Byte or
 * symbol counts from a sample make a code, the code packs other data, and the result must fit the
 * stated bound and match the foreseen size. Inputs range from empty to noise that has to be
 * stored, and the codes include ones made from no counts at all. The Adler-32 sum is compared with
 * zlib's separately.
 */
#include "base/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// zlib's inflate checks the header, every code, the block end and the Adler-32.
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& packed, std::size_t expected) {
    // One byte of spare room makes output that is too long show up: one extra byte gives a wrong
    // size, and more than that makes uncompress fail. It also keeps the buffer from being empty
    // when no data is expected.
    std::vector<std::uint8_t> out(expected + 1);
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> pack(const LiteralCode& code, const std::vector<std::uint8_t>& data) {
    // The buffer is sized by the bound before the packed size is known, so the bound has to hold
    // for any data and any code; the vector is then cut to the size returned.
    std::vector<std::uint8_t> out(literalDeflateBound(data.size()));
    out.resize(deflateLiterals(code, data.data(), data.size(), out.data()));
    return out;
}

LiteralCode codeFor(const std::vector<std::uint8_t>& sample) {
    std::uint64_t counts[256] = {};
    for (std::uint8_t b : sample) ++counts[b];
    LiteralCode code;
    makeLiteralCode(counts, code);
    return code;
}

// Sorted doubles of 4 decimals, as m/z arrays hold them.
std::vector<std::uint8_t> mzBytes(std::mt19937_64& rng, int n) {
    std::uniform_real_distribution<double> step(0, 6);
    std::vector<std::uint8_t> bytes(std::size_t(n) * 8);
    double mz = 150;
    for (int i = 0; i < n; ++i) {
        mz += step(rng);
        // For example 153.14159 becomes 1531416 / 10000 = 153.1416. The rounding leaves the low
        // bytes of the double looking random, while the high bytes change slowly.
        double v = std::round(mz * 1e4) / 1e4;
        std::memcpy(bytes.data() + 8 * i, &v, 8);
    }
    return bytes;
}

TEST(Deflate, RoundTripsThroughZlib) {
    std::mt19937_64 rng(7);
    const LiteralCode mzCode = codeFor(mzBytes(rng, 5000));
    // Counts like 2^k make the deepest plain Huffman code far longer than
    // the limit; the code must still be complete and within it.
    std::uint64_t steep[256];
    // The remainder keeps the shift below 64, and the total at about 4 * 2^60 = 2^62, which still
    // fits the 64-bit counts.
    for (int i = 0; i < 256; ++i) steep[i] = std::uint64_t(1) << (i % 60);
    LiteralCode steepCode;
    makeLiteralCode(steep, steepCode);
    // 257 symbols: the 256 byte values and deflate's end-of-block symbol, which has no entry in
    // the counts but needs a code too.
    for (int i = 0; i < 257; ++i) {
        ASSERT_GE(steepCode.length[i], 1);
        ASSERT_LE(steepCode.length[i], LiteralCode::kMaxLength);
    }
    std::uint64_t none[256] = {};
    LiteralCode flatCode;
    makeLiteralCode(none, flatCode);

    std::vector<std::vector<std::uint8_t>> inputs = {{}, {0}, {255, 0, 7}, mzBytes(rng, 1), mzBytes(rng, 300),
                                                     mzBytes(rng, 20000)};
    // A stored block holds at most 65535 bytes, as its length field has 16 bits, so 70000 bytes
    // take two.
    std::vector<std::uint8_t> noise(70000);  // more than one stored block
    for (std::uint8_t& b : noise) b = std::uint8_t(rng());
    inputs.push_back(noise);
    for (int n = 1; n <= 9; ++n) inputs.push_back(std::vector<std::uint8_t>(std::size_t(n), std::uint8_t(n)));
    for (const LiteralCode* code : std::vector<const LiteralCode*>{&mzCode, &steepCode, &flatCode}) {
        for (const auto& data : inputs) {
            SCOPED_TRACE(data.size());
            std::vector<std::uint8_t> packed = pack(*code, data);
            ASSERT_LE(packed.size(), literalDeflateBound(data.size()));
            EXPECT_EQ(inflated(packed, data.size()), data);
        }
    }
}

TEST(Deflate, SizeIsForeseenAndBeatsStoring) {
    std::mt19937_64 rng(11);
    const LiteralCode code = codeFor(mzBytes(rng, 5000));
    std::vector<std::uint8_t> data = mzBytes(rng, 400);
    std::uint64_t counts[256] = {};
    for (std::uint8_t b : data) ++counts[b];
    std::vector<std::uint8_t> packed = pack(code, data);
    // The size follows from the code and the byte counts alone, without packing, and must be exact
    // to the byte.
    EXPECT_EQ(packed.size(), literalStreamSize(code, counts));
    EXPECT_LT(packed.size(), data.size());

    // Bytes the code was not made for are stored rather than blown up.
    std::vector<std::uint8_t> noise(5000);
    for (std::uint8_t& b : noise) b = std::uint8_t(rng());
    std::vector<std::uint8_t> stored = pack(code, noise);
    // The zlib header is 2 bytes, the stored block's header 5 and the Adler-32 4, so 5000 bytes
    // become 5011.
    EXPECT_EQ(stored.size(), 2 + 5 + noise.size() + 4);
    EXPECT_EQ(inflated(stored, noise.size()), noise);
}

}  // namespace

namespace {

// All 0xff bytes are the worst case for the sums between reductions.
TEST(Deflate, Adler32AgreesWithZlib) {
    std::mt19937_64 rng(3);
    std::vector<std::uint8_t> bytes(100000);
    for (std::uint8_t& b : bytes) b = std::uint8_t(rng());
    std::vector<std::uint8_t> full(100000, 0xff);
    for (const auto* data : {&bytes, &full}) {
        // The lengths lie just below, at and just above 32 and 5552, and 11104 + 70 is two runs of
        // 5552 with a remainder.
        for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(31), std::size_t(32), std::size_t(33),
                              std::size_t(5551), std::size_t(5552), std::size_t(5553), std::size_t(11104 + 70),
                              data->size()}) {
            SCOPED_TRACE(n);
            EXPECT_EQ(adler32Fast(1, data->data(), n), std::uint32_t(adler32(1, data->data(), uInt(n))));
        }
        // Passing the first sum in as the start value must continue it: 777 + 9000 bytes give the
        // sum of all 9777.
        std::uint32_t carried = adler32Fast(adler32Fast(1, data->data(), 777), data->data() + 777, 9000);
        EXPECT_EQ(carried, std::uint32_t(adler32(1, data->data(), 9777)));
    }
}

}  // namespace

namespace {

std::vector<std::uint8_t> packStride(const StrideCode& code, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(strideDeflateBound(data.size()));
    out.resize(deflateStride(code, data.data(), data.size(), out.data()));
    return out;
}

StrideCounts strideCountsOf(const std::vector<std::uint8_t>& data) {
    StrideCounts counts;
    countStrideSymbols(data.data(), data.size(), counts);
    return counts;
}

// m/z values that were floats: the three low bytes of each double are zero.
std::vector<std::uint8_t> widenedMzBytes(std::mt19937_64& rng, int n) {
    std::vector<std::uint8_t> bytes = mzBytes(rng, n);
    for (int i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, bytes.data() + 8 * i, 8);
        // A float keeps 23 fraction bits of the double's 52, so the low 29 bits become zero: three
        // whole bytes and 5 bits of the next.
        v = double(float(v));
        std::memcpy(bytes.data() + 8 * i, &v, 8);
    }
    return bytes;
}

// The zero runs lie around deflate's match lengths of 3 to 258 for a repeat that starts after 8
// bytes: 10 leaves too little for a match, 11 = 8 + 3 allows the shortest, 266 = 8 + 258 the
// longest, and 267 leaves one byte over.
TEST(Deflate, StrideCodeRoundTripsThroughZlib) {
    std::mt19937_64 rng(5);
    StrideCode widened, plain, none;
    makeStrideCode(strideCountsOf(widenedMzBytes(rng, 5000)), widened);
    makeStrideCode(strideCountsOf(mzBytes(rng, 5000)), plain);
    makeStrideCode(StrideCounts{}, none);

    std::vector<std::vector<std::uint8_t>> inputs = {{}, {0}, {255, 0, 7}, widenedMzBytes(rng, 1),
                                                     widenedMzBytes(rng, 300), mzBytes(rng, 300),
                                                     widenedMzBytes(rng, 20000)};
    // Repeats longer than one match, ending at every place near the end.
    for (std::size_t n : {std::size_t(8), std::size_t(10), std::size_t(11), std::size_t(266), std::size_t(267),
                          std::size_t(1000), std::size_t(1003)})
        inputs.push_back(std::vector<std::uint8_t>(n, 0));
    std::vector<std::uint8_t> period(4001);
    // Repeats the bytes 0, 37, 74, 111, 148, 185, 222, 3 (259 wraps to 3). The length 4001 = 500 *
    // 8 + 1 ends one byte into a period.
    for (std::size_t i = 0; i < period.size(); ++i) period[i] = std::uint8_t(i % 8 * 37);
    inputs.push_back(period);
    std::vector<std::uint8_t> noise(70000);  // stored, in more than one block
    for (std::uint8_t& b : noise) b = std::uint8_t(rng());
    inputs.push_back(noise);
    for (const StrideCode* code : {&widened, &plain, &none}) {
        for (const auto& data : inputs) {
            SCOPED_TRACE(data.size());
            std::vector<std::uint8_t> packed = packStride(*code, data);
            ASSERT_LE(packed.size(), strideDeflateBound(data.size()));
            EXPECT_EQ(inflated(packed, data.size()), data);
            // Storing in one block adds 2 + 5 + 4 = 11 bytes, so a smaller result was coded and
            // must have the size foreseen from the symbol counts.
            if (packed.size() < data.size() + 11) {  // not stored
                EXPECT_EQ(packed.size(), strideStreamSize(*code, strideCountsOf(data)));
            }
        }
    }
}

// Widened m/z values are what the stride code is for: it must beat literal coding on them.
TEST(Deflate, StrideCodeBeatsLiteralsOnWidenedValues) {
    std::mt19937_64 rng(9);
    // Both codes are made from the sample and tried on separate data, so neither gains from having
    // seen the values it packs.
    std::vector<std::uint8_t> sample = widenedMzBytes(rng, 20000), data = widenedMzBytes(rng, 2000);
    StrideCode stride;
    makeStrideCode(strideCountsOf(sample), stride);
    std::size_t literal = pack(codeFor(sample), data).size();
    // Asks for a gain of more than a fifth: if literals took 10000 bytes, the stride code would
    // have to stay under 8000.
    EXPECT_LT(double(packStride(stride, data).size()), 0.8 * double(literal));
}

}  // namespace
