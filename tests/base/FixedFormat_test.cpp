// Fixed-point writing against printf's "%.*f" itself.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/FixedFormat.h"

namespace {

std::string printfFixed(double v, int precision) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

std::string fixed(double v, int precision) {
    char buf[kFixedMax];
    return std::string(buf, writeFixed(buf, v, precision));
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

TEST(FixedFormat, SpecialValuesAtEveryPrecision) {
    const double specials[] = {0.0,    -0.0,    0.5,     1.5,      2.5,     -2.5,   0.125,   -0.00001, 0.05,
                               0.15,   0.25,    0.35,    1234.56,  1234.04, 9.5,    99.95,   999999.99995,
                               4503599627370495.5,   9007199254740993.0,   3999999999999999.5,  4e15,
                               1e15,   1e16,    1e22,    1e23,     1e300,   -1e300, 5e-324,  -5e-324,
                               2.2250738585072014e-308,  kMax,    -kMax,   kInf,   -kInf,
                               std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    for (double v : specials)
        for (int p = -3; p <= kFixedMaxPrecision; ++p) {
            SCOPED_TRACE(printfFixed(v, 20) + " at " + std::to_string(p));
            EXPECT_EQ(fixed(v, p), printfFixed(v, p));
            std::string appended = "x", expected = "x";
            appendFixed(appended, v, p);
            expected += printfFixed(v, p);
            EXPECT_EQ(appended, expected);
        }
}

// Texts beyond the room: writeFixed cuts them where snprintf into kFixedMax
// bytes would, appendFixed writes them whole.
TEST(FixedFormat, LongTextsAreCutOrAppendedWhole) {
    for (double v : {-kMax, 1e300, 3.0, -0.0, 1.0 / 3, kInf, -std::numeric_limits<double>::quiet_NaN()})
        for (int p : {39, 40, 60, 400}) {
            SCOPED_TRACE(printfFixed(v, 5) + " at " + std::to_string(p));
            char cut[kFixedMax];
            std::snprintf(cut, sizeof cut, "%.*f", p, v);
            EXPECT_EQ(fixed(v, p), cut);
            std::string whole;
            appendFixed(whole, v, p);
            EXPECT_EQ(whole, printfFixed(v, p));
        }
}

// Millions of values of every class at each precision the writers use: the
// values of peak lists, single-precision intensities, any bit pattern (huge,
// tiny, denormal), and the doubles nearest the halfway points of the
// precision and their neighbours, where the rounding is decided by the
// binary value; each also negated.
TEST(FixedFormat, RandomValuesHaveTheDigitsOfPrintf) {
    std::mt19937_64 rng(20261225);
    std::uniform_real_distribution<double> mz(50, 4000), wide(0, 1e7), unit(0, 1);
    char mine[kFixedMax], theirs[kFixedMax];
    for (int p : {0, 1, 2, 4, 6}) {
        const double scale = std::pow(10.0, p);
        for (int i = 0; i < 1000000; ++i) {
            double v;
            switch (i % 8) {
            case 0: v = mz(rng); break;
            case 1: v = double(float(wide(rng))); break;
            case 2: v = double(float(unit(rng) * 10)); break;
            case 3: {
                std::uint64_t bits = rng() & ~(std::uint64_t(0x7ff) << 52);
                bits |= std::uint64_t(rng() % 0x7ff) << 52;  // any finite double
                std::memcpy(&v, &bits, sizeof v);
                break;
            }
            case 4: v = std::ldexp(double(rng() >> 11), -int(rng() % 70)); break;
            default: {
                // The double nearest to (k + 1/2) / 10^p and its neighbours.
                double k = std::floor(i % 3 == 0 ? mz(rng) * scale : std::ldexp(unit(rng), int(rng() % 50)));
                v = (k + 0.5) / scale;
                if (i % 8 == 6) v = std::nextafter(v, kInf);
                if (i % 8 == 7) v = std::nextafter(v, -kInf);
                break;
            }
            }
            if (rng() & 1) v = -v;
            char* end = writeFixed(mine, v, p);
            int n = std::snprintf(theirs, sizeof theirs, "%.*f", p, v);
            if (std::size_t(end - mine) != std::size_t(n) || std::memcmp(mine, theirs, std::size_t(n)) != 0)
                FAIL() << printfFixed(v, 30) << " at " << p << ": " << std::string(mine, end) << " against " << theirs;
        }
    }
}

}  // namespace
