/*
 * Reduces profile points to one peak per local maximum in a single pass, refining each m/z from
 * the neighbouring points.
 */
#include "finder/Centroid.h"

#include <cmath>

void centroidProfile(const std::vector<PeakPoint>& profile, std::vector<PeakPoint>& out) {
    out.clear();
    const std::size_t n = profile.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double y = profile[i].intensity;
        if (!(y > 0)) continue;
        const double left = i > 0 ? profile[i - 1].intensity : 0.0;
        const double right = i + 1 < n ? profile[i + 1].intensity : 0.0;
        // A plateau counts once, at its first point.
        if (!(y > left) || y < right) continue;
        double mz = profile[i].mz;
        if (left > 0 && right > 0 && i > 0 && i + 1 < n) {
            const double x0 = profile[i - 1].mz, x2 = profile[i + 1].mz;
            const double l0 = std::log(left), l1 = std::log(y), l2 = std::log(right);
            // Vertex of the parabola through the three log intensities.
            const double d0 = (l1 - l0) / (mz - x0), d1 = (l2 - l1) / (x2 - mz);
            const double curve = (d1 - d0) / (x2 - x0);
            if (curve < 0) {
                const double vertex = 0.5 * (x0 + mz) - d0 / (2 * curve);
                // A vertex at or beyond a neighbour is dropped, and the maximum keeps its own m/z.
                if (vertex > x0 && vertex < x2) mz = vertex;
            }
        } else if (right > 0 && i + 1 < n) {
            // With one positive neighbour the m/z is the mean of the two weighted by intensity:
            // 100 at 500.00 and 50 at 500.03 give 500.01.
            mz = (mz * y + profile[i + 1].mz * right) / (y + right);
        } else if (left > 0 && i > 0) {
            mz = (mz * y + profile[i - 1].mz * left) / (y + left);
        }
        out.push_back({mz, float(y)});
    }
}
