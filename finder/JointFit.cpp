/*
 * Minimises a weighted squared residual over non-negative scales, one scale at a time, from a warm
 * start in `s`.
 */
#include "finder/JointFit.h"

#include <algorithm>
#include <cmath>

double solveNonNegative(const std::vector<double>& g, const std::vector<double>& b, std::size_t k,
                        std::size_t skip, std::vector<double>& s, double tolerance) {
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        double change = 0, size = 0;
        for (std::size_t i = 0; i < k; ++i) {
            // A `skip` of k matches no column, so all are fitted.
            if (i == skip) {
                s[i] = 0;
                continue;
            }
            double r = b[i];
            for (std::size_t j = 0; j < k; ++j)
                if (j != i) r -= g[i * k + j] * s[j];
            // Needs a positive diagonal in `g` for every column not skipped.
            const double v = std::max(0.0, r / g[i * k + i]);
            change = std::max(change, std::fabs(v - s[i]));
            size = std::max(size, v);
            s[i] = v;
        }
        // With <=, an all-zero solution stops too (0 <= 0).
        if (change <= tolerance * size) break;
    }
    double q = 0;
    for (std::size_t i = 0; i < k; ++i) {
        double gs = 0;
        for (std::size_t j = 0; j < k; ++j) gs += g[i * k + j] * s[j];
        // For k = 1, g = 4, b = 8, s = 2: 2 * (8 - 16) = -16.
        q += s[i] * (gs - 2 * b[i]);
    }
    return q;
}
