#include "finder/PeakLinks.h"
#include "finder/PlainLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A scan that stresses the searches: isotope series of random charges with
// ppm errors, runs of peaks closer than a step, equal m/z values, peaks one
// ulp apart, peaks on (and one ulp past) the ends of a window, equal heights.
std::vector<double> randomScan(std::mt19937_64& rng, double topMz, std::size_t count, double ppm) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> m;
    while (m.size() < count) {
        const double x = 50 + (topMz - 50) * u(rng);
        const std::int32_t z = 1 + std::int32_t(rng() % 8);
        switch (rng() % 6) {
        case 0:  // a series
            for (int k = 0, len = 1 + int(rng() % 6); k < len; ++k)
                m.push_back(x + k * (0.995 + 0.009 * u(rng)) / z * (1 + ppm * 1e-6 * (2 * u(rng) - 1)));
            break;
        case 1:  // a run of close peaks
            for (int k = 0, len = 1 + int(rng() % 12); k < len; ++k) m.push_back(x + 0.08 * k * u(rng));
            break;
        case 2:  // equal values (a tie for the peak one step below) and ulp neighbours
            m.push_back(x - kLinkStep / z);
            m.push_back(x);
            m.push_back(x);
            m.push_back(std::nextafter(x, 1e9));
            m.push_back(std::nextafter(std::nextafter(x, 1e9), 1e9));
            break;
        case 3: {  // the ends of a window of charge z
            const double tolerance = ppm * 1e-6 * kStepSpread;
            const double tol = x * tolerance + kLinkStep / z * tolerance;
            const double from = x + kLowStep / z - tol, to = x + kHighStep / z + tol;
            m.push_back(x);
            for (double e : {from, to}) {
                m.push_back(e);
                m.push_back(std::nextafter(e, 0.0));
                m.push_back(std::nextafter(e, 1e9));
            }
            break;
        }
        default:
            m.push_back(x);
        }
    }
    std::sort(m.begin(), m.end());
    return m;
}

TEST(PeakLinks, SameAsOnePointerPerCharge) {
    std::mt19937_64 rng(11);
    struct Setting {
        double topMz;
        double ppm;
        std::int32_t minCharge, maxCharge;
    } settings[] = {
        {2000, 10, 1, 6}, {2000, 10, 2, 4}, {1500, 3, 1, 1}, {5000, 50, 1, 20},
        {3000, 1000, 1, 7}, {1e6, 10, 1, 6}, {400, 10, 3, 20},
    };
    for (const Setting& s : settings) {
        for (int round = 0; round < 300; ++round) {
            const std::size_t count = std::size_t(rng() % 200);
            std::vector<double> m = randomScan(rng, s.topMz, count, s.ppm);
            if (round % 50 == 0) m.resize(std::min<std::size_t>(m.size(), round % 3));  // 0 to 2 peaks
            const std::size_t n = m.size();
            std::vector<double> height(n);
            for (double& h : height) h = double(1 + rng() % 5);  // many equal heights
            const std::size_t charges = std::size_t(s.maxCharge - s.minCharge + 1);
            std::vector<std::int32_t> up(charges * n, 7), down(charges * n, 7);
            std::vector<std::int32_t> plainUp(charges * n, -1), plainDown(charges * n, -1);
            std::vector<std::int32_t> linked(charges * n, 7);
            std::size_t linkedCount[kMaxLinkCharge];
            // Both vector forms, every other round.
            (round % 2 ? linkIsotopeSteps : linkIsotopeStepsSse2)(m.data(), height.data(), n, s.minCharge,
                                                                   s.maxCharge, s.ppm, up.data(), down.data(),
                                                                   linked.data(), linkedCount);
            for (std::int32_t z = s.minCharge; z <= s.maxCharge; ++z) {
                const std::size_t slot = std::size_t(z - s.minCharge) * n;
                linkPlainly(m.data(), height.data(), m.size(), z, s.ppm, plainUp.data() + slot, plainDown.data() + slot);
            }
            SCOPED_TRACE(testing::Message() << (round % 2 ? "linkIsotopeSteps" : "SSE2") << ", top m/z " << s.topMz << ", ppm " << s.ppm << ", charges "
                                            << s.minCharge << "-" << s.maxCharge << ", round " << round);
            ASSERT_EQ(up, plainUp);
            ASSERT_EQ(down, plainDown);
            for (std::size_t c = 0; c < charges; ++c) {
                std::vector<std::int32_t> expected;
                for (std::size_t i = 0; i < n; ++i)
                    if (plainUp[c * n + i] >= 0) expected.push_back(std::int32_t(i));
                ASSERT_EQ(std::vector<std::int32_t>(linked.begin() + std::ptrdiff_t(c * n),
                                                    linked.begin() + std::ptrdiff_t(c * n + linkedCount[c])),
                          expected);
            }
        }
    }
}

// Where rounding puts a window's lower end an ulp below that of the peak
// before, a peak in that ulp stays unlinked, as the moving pointer leaves it.
TEST(PeakLinks, LowerEndNeverFallsBack) {
    const double ppm = 10, perMz = ppm * 1e-6 * kStepSpread, perStep = kLinkStep * perMz;
    auto from = [&](double x) { return x + kLowStep - (x * perMz + perStep); };
    bool seen = false;
    // Just below 1024 - kLowStep, x + kLowStep rounds to an ulp twice that of x.
    double x = 1023.01;
    for (int tries = 0; !seen && tries < 1000000; ++tries, x = std::nextafter(x, 1e9)) {
        const double x2 = std::nextafter(x, 1e9);
        if (!(from(x2) < from(x))) continue;
        seen = true;
        const std::vector<double> m = {x, x2, from(x2)};
        const std::vector<double> height = {1, 1, 1};
        std::vector<std::int32_t> up(3), down(3), plainUp(3, -1), plainDown(3, -1);
        linkIsotopeSteps(m.data(), height.data(), 3, 1, 1, ppm, up.data(), down.data());
        linkPlainly(m.data(), height.data(), m.size(), 1, ppm, plainUp.data(), plainDown.data());
        EXPECT_EQ(up, plainUp);
        EXPECT_EQ(down, plainDown);
        EXPECT_EQ(up[1], -1);
    }
    EXPECT_TRUE(seen);
}

}  // namespace
