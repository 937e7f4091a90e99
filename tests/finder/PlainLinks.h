#pragma once
// The straightforward form of linkIsotopeSteps for one charge: one pointer
// moving up the peaks. The tests, the fuzz target and bench_finder compare
// the vector forms with it.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "finder/PeakLinks.h"

inline void linkPlainly(const double* m, const double* height, std::size_t n, std::int32_t z, double ppm,
                        std::int32_t* up, std::int32_t* down) {
    const double tolerance = ppm * 1e-6;
    const double step = kLinkStep / z, low = kLowStep / z, high = kHighStep / z;
    const double perMz = tolerance * kStepSpread, perStep = step * perMz;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = m[i];
        const double tol = x * perMz + perStep;
        const double from = x + low - tol, to = x + high + tol;
        if (j <= i) j = i + 1;
        while (j < n && m[j] < from) ++j;
        if (j == n || m[j] > to) continue;
        const double target = x + step;
        std::size_t pick = j;
        double bestGap = std::fabs(m[j] - target);
        for (std::size_t k = j + 1; k < n && m[k] <= to; ++k) {
            const double gap = std::fabs(m[k] - target);
            if (gap <= bestGap) {
                bestGap = gap;
                pick = k;
            }
        }
        up[i] = std::int32_t(pick);
        std::int32_t& back = down[pick];
        if (back < 0 || height[std::size_t(back)] < height[i]) back = std::int32_t(i);
    }
}
