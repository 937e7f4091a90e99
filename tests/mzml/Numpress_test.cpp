/*
 * Checks the three Numpress decoders, linear, pic and slof, both for the values they give and for
 * the status they report. Fixed bytes pin down the layout and the ways a stream can break, random
 * arrays go through the encoders here and back through the decoders, and a stored chromatogram is
 * decoded and encoded again to the same bytes. Linear and pic share NibbleWriter for their
 * integers of varying length, while linear and slof share the eight-byte scale at the front, so a
 * change to either helper reaches two formats. Each decode starts with an empty output vector.
 */
#include "mzml/Numpress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mzml_test_support.h"

// Encoders written from the published layout, used only to make random
// streams; the decoders are also checked against files of other writers in
// MzmlReader_test and below.
namespace {

// Shifting writes the most significant byte first on a host of either byte order: 100000.0 becomes
// 40 F8 6A and five zero bytes.
void putFixedPoint(std::vector<std::uint8_t>& out, double f) {
    std::uint64_t bits;
    std::memcpy(&bits, &f, 8);
    for (int i = 7; i >= 0; --i) out.push_back(std::uint8_t(bits >> (8 * i)));
}

// Packs half bytes, high half first. While `half` is set, the low half of the last byte is still
// free; an odd count of nibbles leaves it 0 as padding.
struct NibbleWriter {
    std::vector<std::uint8_t>& out;
    bool half = false;
    void put(unsigned v) {
        if (!half) out.push_back(std::uint8_t(v << 4));
        else out.back() |= std::uint8_t(v);
        half = !half;
    }
    // Writes a head nibble, then the nibbles that matter, lowest first. Heads 1 to 8 count leading
    // zero nibbles, 9 to 15 are 8 plus the count of leading F nibbles, and 0 means that all eight
    // follow. So 23 (0x17) is 6 7 1, and 0 is a lone 8. The F count stops at 7 because 8 + 8 would
    // not fit in a nibble.
    void putInt(std::int32_t value) {
        std::uint32_t x = std::uint32_t(value);
        int nibbles[8];
        for (int k = 0; k < 8; ++k) nibbles[k] = int((x >> (4 * k)) & 15);
        int top = nibbles[7];
        int c = 0;
        if (top == 0) {
            while (c < 8 && nibbles[7 - c] == 0) ++c;
            put(unsigned(c));
        } else if (top == 15) {
            while (c < 7 && nibbles[7 - c] == 15) ++c;
            put(unsigned(c + 8));
        } else {
            put(0);
        }
        for (int k = 0; k < 8 - c; ++k) put(unsigned(nibbles[k]));
    }
};

// Scale, then the first two scaled integers as four bytes each, lowest byte first, then one
// residual for each further value.
std::vector<std::uint8_t> encodeLinear(const std::vector<double>& v, double f) {
    std::vector<std::uint8_t> out;
    putFixedPoint(out, f);
    std::vector<std::int64_t> ints;
    // Adding 0.5 before the cut rounds to nearest only for values that are not negative.
    for (double x : v) ints.push_back(std::int64_t(x * f + 0.5));
    for (std::size_t i = 0; i < ints.size() && i < 2; ++i)
        for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(ints[i] >> (8 * k)));
    NibbleWriter w{out};
    // Each value is predicted on the straight line through the two before it. The prediction uses
    // the rounded integers, which the decoder also has, so rounding errors do not add up along the
    // array.
    for (std::size_t i = 2; i < ints.size(); ++i)
        w.putInt(std::int32_t(ints[i] - (2 * ints[i - 1] - ints[i - 2])));
    return out;
}

std::vector<std::uint8_t> encodePic(const std::vector<double>& v) {
    std::vector<std::uint8_t> out;
    NibbleWriter w{out};
    for (double x : v) w.putInt(std::int32_t(x + 0.5));
    return out;
}

// Stores log(x + 1), scaled and rounded, in 16 bits, lowest byte first; the + 1 maps 0 to 0. The
// scale must keep the result at or below 65535, since higher bits are dropped.
std::vector<std::uint8_t> encodeSlof(const std::vector<double>& v, double f) {
    std::vector<std::uint8_t> out;
    putFixedPoint(out, f);
    for (double x : v) {
        unsigned u = unsigned(std::log(x + 1) * f + 0.5);
        out.push_back(std::uint8_t(u));
        out.push_back(std::uint8_t(u >> 8));
    }
    return out;
}

}  // namespace

TEST(Numpress, PublishedVectors) {
    // With scale 100000 the two start values are 10000000 and 20000000. Nibbles 7 5 are a residual
    // of 5, giving 30000005, and 8 is a residual of 0, giving 40000010; the last nibble is
    // padding.
    std::vector<std::uint8_t> linear = {0x40, 0xF8, 0x6A, 0, 0, 0, 0, 0, 0x80, 0x96, 0x98, 0x00,
                                        0x00, 0x2D, 0x31, 0x01, 0x75, 0x80};
    std::vector<double> out;
    ASSERT_EQ(decodeNumpressLinear(linear.data(), linear.size(), out), NumpressStatus::ok);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0], 100);
    EXPECT_DOUBLE_EQ(out[1], 200);
    EXPECT_DOUBLE_EQ(out[2], 300.00005);
    EXPECT_DOUBLE_EQ(out[3], 400.0001);

    std::vector<std::uint8_t> pic = {0x86, 0x71, 0x71};
    out.clear();
    ASSERT_EQ(decodeNumpressPic(pic.data(), pic.size(), out), NumpressStatus::ok);
    EXPECT_EQ(out, (std::vector<double>{0, 23, 1}));
    // -1 is "F F" as a residual; 0 alone is "8".
    EXPECT_EQ(encodePic({0}), std::vector<std::uint8_t>{0x80});
}

TEST(Numpress, BrokenStreams) {
    std::vector<std::uint8_t> f = {0x40, 0xF8, 0x6A, 0, 0, 0, 0, 0};
    auto with = [&](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> v(f.begin(), f.end());
        for (std::uint8_t b : tail) v.push_back(b);
        return v;
    };
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int codec;  // 0 linear, 1 pic, 2 slof
        NumpressStatus status;
        // Values expected in the output even when the status is an error: a cut linear or pic
        // stream keeps what came before the cut, while slof with an odd length gives none.
        std::size_t values;
    } rows[] = {
        {"linear: header only", f, 0, NumpressStatus::ok, 0},
        {"linear: short header", {0x40, 0xF8}, 0, NumpressStatus::truncated, 0},
        {"linear: 10 bytes", with({1, 2}), 0, NumpressStatus::truncated, 0},
        {"linear: one value", with({1, 0, 0, 0}), 0, NumpressStatus::ok, 1},
        {"linear: 14 bytes", with({1, 0, 0, 0, 2, 0}), 0, NumpressStatus::truncated, 1},
        {"linear: residual runs past the end", with({1, 0, 0, 0, 2, 0, 0, 0, 0x01}), 0, NumpressStatus::truncated, 2},
        {"linear: final 8 in the low half is a 0", with({1, 0, 0, 0, 2, 0, 0, 0, 0x88}), 0, NumpressStatus::ok, 4},
        {"linear: zero scale", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0, NumpressStatus::badFixedPoint, 0},
        {"linear: negative scale", {0xC0, 0xF8, 0x6A, 0, 0, 0, 0, 0}, 0, NumpressStatus::badFixedPoint, 0},
        {"linear: NaN scale", {0x7F, 0xF8, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 0, NumpressStatus::badFixedPoint, 0},
        {"pic: value runs past the end", {0x86}, 1, NumpressStatus::truncated, 1},
        {"pic: padding ends", {0x71, 0x80}, 1, NumpressStatus::ok, 2},
        {"pic: empty", {}, 1, NumpressStatus::ok, 0},
        {"slof: odd length", with({1, 0, 2}), 2, NumpressStatus::truncated, 0},
        {"slof: infinite scale", {0x7F, 0xF0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, NumpressStatus::badFixedPoint, 0},
        {"slof: two values", with({1, 0, 2, 0}), 2, NumpressStatus::ok, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<double> out;
        NumpressStatus s = r.codec == 0   ? decodeNumpressLinear(r.bytes.data(), r.bytes.size(), out)
                           : r.codec == 1 ? decodeNumpressPic(r.bytes.data(), r.bytes.size(), out)
                                          : decodeNumpressSlof(r.bytes.data(), r.bytes.size(), out);
        EXPECT_EQ(s, r.status);
        EXPECT_EQ(out.size(), r.values);
    }
}

TEST(Numpress, RandomArraysWithinTheirStatedError) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 200; ++round) {
        // Lengths 0, 1 and 2 can come up too, where linear has no residuals at all.
        std::size_t n = rng() % 300;
        std::vector<double> mz(n), in(n);
        double m = 100 + double(rng() % 1000);
        for (std::size_t i = 0; i < n; ++i) {
            // Steps stay below 100, so at these scales a residual is at most about 10.1 million
            // and fits in 32 bits.
            m += double(rng() % 100000) / 1000.0;
            mz[i] = m;
            in[i] = double(rng() % 10000000) / 7.0;
        }
        double f = 1e5 + double(rng() % 1000);
        std::vector<double> out;
        std::vector<std::uint8_t> bytes = encodeLinear(mz, f);
        ASSERT_EQ(decodeNumpressLinear(bytes.data(), bytes.size(), out), NumpressStatus::ok);
        ASSERT_EQ(out.size(), n);
        // Half a scaled unit is the most that rounding can move a value; 1e-9 allows for the
        // floating-point arithmetic.
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], mz[i], 0.5 / f + 1e-9);

        out.clear();
        bytes = encodePic(in);
        ASSERT_EQ(decodeNumpressPic(bytes.data(), bytes.size(), out), NumpressStatus::ok);
        ASSERT_EQ(out.size(), n);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], std::floor(in[i] + 0.5));

        out.clear();
        // The largest intensity is about 1.43 million, below 1e7, so this scale keeps its
        // logarithm within 16 bits.
        double sf = std::floor(65535 / std::log(1e7));
        bytes = encodeSlof(in, sf);
        ASSERT_EQ(decodeNumpressSlof(bytes.data(), bytes.size(), out), NumpressStatus::ok);
        ASSERT_EQ(out.size(), n);
        // Rounding shifts the logarithm by up to 0.5 / sf, which is a relative error of x + 1:
        // about 123 at an intensity of one million.
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(out[i], in[i], (in[i] + 1) * (std::exp(0.5 / sf) - 1) + 1e-9);
    }
}

// A chromatogram that another writer stored with linear (times) and pic
// (intensities): 176 values as declared, times rising in steady steps like
// those of the plain chromatograms of the same instrument run, and the
// layout's own encoding of the decoded values gives back the writer's bytes.
TEST(Numpress, ChromatogramOfAnotherWriter) {
    std::vector<TestArray> packed = readArrays(dataPath("mini_numpress.chrom.mzML.gz"), "chromatogram");
    ASSERT_EQ(packed.size(), 2u);
    ASSERT_TRUE(packed[0].has(kMsTerm + 1002312));
    ASSERT_TRUE(packed[1].has(kMsTerm + 1002313));
    std::vector<double> times, intensities;
    ASSERT_EQ(decodeNumpressLinear(packed[0].bytes.data(), packed[0].bytes.size(), times), NumpressStatus::ok);
    ASSERT_EQ(decodeNumpressPic(packed[1].bytes.data(), packed[1].bytes.size(), intensities), NumpressStatus::ok);
    ASSERT_EQ(times.size(), 176u);
    ASSERT_EQ(intensities.size(), 176u);
    EXPECT_NEAR(times[0], 2302.53, 1e-4);
    for (std::size_t i = 1; i < times.size(); ++i) ASSERT_NEAR(times[i] - times[i - 1], 3.41, 0.02);
    double f;
    std::uint64_t bits = 0;
    // Reads the scale back from the first eight bytes, the reverse of putFixedPoint, since
    // encoding with any other scale would not give the same bytes.
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | packed[0].bytes[std::size_t(i)];
    std::memcpy(&f, &bits, 8);
    EXPECT_EQ(encodeLinear(times, f), packed[0].bytes);
    EXPECT_EQ(encodePic(intensities), packed[1].bytes);

    std::vector<TestArray> plain = readArrays(dataPath("mini.chrom.mzML.gz"), "chromatogram");
    ASSERT_EQ(plain.size(), 6u);
    std::vector<double> t = plainValues(plain[2]);
    ASSERT_EQ(t.size(), 176u);
    EXPECT_NEAR(t[1] - t[0], 3.41, 0.02);
}
