/*
 * Tests the searches in sorted masses against withinPpm, the test of a single mass that they have
 * to agree with. matchRanges must return exactly the positions that pass, while massWindow may be
 * wider than the tolerance but must not shut out a passing mass. The two partition searches are
 * checked on every switch position in short arrays. Seeds are fixed, so a trial number identifies
 * its data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "assign/MassSearch.h"

using namespace masssearch;

namespace {

// Sorted masses: clusters around a few centres (so that ranges hold many
// matches and many near-misses), with exact repeats, zeros, signed zeros,
// negatives, subnormals and infinities mixed in.
std::vector<double> randomMasses(std::mt19937_64& rng) {
    // Zero is included, so the search also meets empty arrays.
    std::uniform_int_distribution<int> count(0, 60);
    std::uniform_real_distribution<double> unit(-1, 1);
    // The first two are 0.1 ppm apart, so their clusters overlap. 4.9e-324 is the smallest
    // positive double.
    const double centres[] = {1000, 1000.0001, -500, 1e-300, 4.9e-324, 0, 1e300};
    std::vector<double> v;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        double c = centres[rng() % std::size(centres)];
        switch (rng() % 8) {
        case 0: v.push_back(c); break;
        case 1: v.push_back(-0.0); break;
        case 2: v.push_back(rng() % 2 ? INFINITY : -INFINITY); break;
        case 3: v.push_back(std::nextafter(c, rng() % 2 ? INFINITY : -INFINITY)); break;
        // Up to 20 ppm to either side of the centre, which puts masses inside and outside the
        // tolerances of 5 and 10.
        default: v.push_back(c + c * unit(rng) * 2e-5); break;
        }
    }
    // The searches need ascending order. No NaN is ever added, as it would leave the order
    // undefined.
    std::sort(v.begin(), v.end());
    return v;
}

// A reference near the masses, or one of the unusual values.
double randomReference(std::mt19937_64& rng, const std::vector<double>& masses) {
    std::uniform_real_distribution<double> unit(-1, 1);
    switch (rng() % 10) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return rng() % 2 ? INFINITY : -INFINITY;
    case 4: return 1000 * (1 + 5e-6);  // exactly on a bound of the default tolerance, nearly
    default:
        // Without this the modulo below would divide by zero.
        if (masses.empty()) return 1000;
        double m = masses[rng() % masses.size()];
        // Within 10 ppm of a mass in the list. An infinite mass can turn into NaN here, which is a
        // valid reference for the test as well.
        return m + m * unit(rng) * 1e-5;
    }
}

TEST(MassSearch, MatchRangesHoldExactlyTheMassesThatPass) {
    std::mt19937_64 rng(7);
    const double tolerances[] = {5, 10, 0.5, 1e-9, 1e6, -1, 0};
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<double> masses = randomMasses(rng);
        double ref = randomReference(rng, masses);
        double tolerance = tolerances[rng() % std::size(tolerances)];
        // Ranges may be searched within a part of the array.
        std::size_t lo = masses.empty() ? 0 : rng() % (masses.size() + 1);
        std::size_t hi = lo + (masses.size() == lo ? 0 : rng() % (masses.size() - lo + 1));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " ref " << ref << " tolerance " << tolerance);
        MatchRanges r = matchRanges(lo, hi, [&](std::size_t i) { return masses[i]; }, ref, tolerance);
        // The two ranges are in order, do not overlap and stay within the part searched. Either
        // may be empty.
        ASSERT_LE(lo, r.begin0);
        ASSERT_LE(r.begin0, r.end0);
        ASSERT_LE(r.end0, r.begin1);
        ASSERT_LE(r.begin1, r.end1);
        ASSERT_LE(r.end1, hi);
        for (std::size_t i = lo; i < hi; ++i) {
            bool inRanges = (i >= r.begin0 && i < r.end0) || (i >= r.begin1 && i < r.end1);
            // Checks both directions: no mass in a range fails the test, and none outside passes
            // it.
            ASSERT_EQ(inRanges, withinPpm(ref, masses[i], tolerance)) << "mass " << masses[i] << " at " << i;
        }
    }
}

TEST(MassSearch, PlainWindowHoldsEveryMassThatPasses) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> logMass(-250, 300);
    // From 1e-11 to about 79000 ppm, which is nearly 8%.
    std::uniform_real_distribution<double> logTolerance(-11, 4.9);
    // Reaches one and a half times the tolerance, so edges fall on both sides of the bound. For
    // 1000 at 5 ppm they lie between 999.9925 and 1000.0075.
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    for (int trial = 0; trial < 200000; ++trial) {
        double ref = std::pow(10.0, logMass(rng));
        double tolerance = std::pow(10.0, logTolerance(rng));
        MassWindow w = massWindow(ref, tolerance);
        ASSERT_TRUE(w.plain) << ref << " " << tolerance;
        // Masses near the bounds of the tolerance and the doubles next to them.
        double edge = ref + ref * tolerance * 1e-6 * unit(rng);
        for (double mass : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, INFINITY)}) {
            // Only passing masses are checked: the window may also hold some that fail.
            if (withinPpm(ref, mass, tolerance)) {
                ASSERT_GE(mass, w.low) << ref << " " << tolerance << " " << mass;
                ASSERT_LE(mass, w.high) << ref << " " << tolerance << " " << mass;
            }
        }
    }
    // Zero, negative, extremely small and non-finite references get no plain window, nor do
    // tolerances of 0 or of the whole reference.
    for (double ref : {0.0, -0.0, -1000.0, 1e-300, double(INFINITY), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(massWindow(ref, 5).plain) << ref;
    EXPECT_FALSE(massWindow(1000, 0).plain);
    EXPECT_FALSE(massWindow(1000, 1e6).plain);
}

TEST(MassSearch, PartitionsFindTheSwitchFromEitherEnd) {
    for (std::size_t n = 0; n < 70; ++n)
        for (std::size_t p = 0; p <= n; ++p) {
            // True for the first p positions and false from there on. With p = 0 or p = n there is
            // no switch inside the array, and the result must be that end.
            auto q = [p](std::size_t i) { return i < p; };
            ASSERT_EQ(partitionNearHigh(0, n, q), p) << n << " " << p;
            ASSERT_EQ(partitionNearLow(0, n, q), p) << n << " " << p;
        }
}

}  // namespace
