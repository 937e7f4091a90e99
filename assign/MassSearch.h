#pragma once
// Searches of mass-sorted ranges for the masses that pass the persistence
// test against a reference mass. The walk over the scans uses them on its
// per-scan and its all-scans index; they are checked against a linear scan.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace masssearch {

// The persistence test: mass error relative to the run's reference mass.
inline bool withinPpm(double ref, double mass, double tolerance) {
    return std::fabs(ref - mass) / ref * 1e6 < tolerance;
}

// q is true on [lo, p) and false on [p, hi); returns p, probing from hi down
// (p is expected near hi).
template <class Q>
std::size_t partitionNearHigh(std::size_t lo, std::size_t hi, Q q) {
    std::size_t bad = hi;
    std::size_t step = 1;
    while (bad > lo) {
        std::size_t probe = bad - std::min(step, bad - lo);
        if (q(probe)) {
            lo = probe + 1;
            break;
        }
        bad = probe;
        step <<= 1;
    }
    while (lo < bad) {
        std::size_t mid = lo + (bad - lo) / 2;
        if (q(mid))
            lo = mid + 1;
        else
            bad = mid;
    }
    return lo;
}

// As partitionNearHigh, probing from lo up (p is expected near lo).
template <class Q>
std::size_t partitionNearLow(std::size_t lo, std::size_t hi, Q q) {
    std::size_t good = lo;
    std::size_t step = 1;
    while (good < hi) {
        std::size_t probe = good + std::min(step, hi - good) - 1;
        if (!q(probe)) {
            hi = probe;
            break;
        }
        good = probe + 1;
        step <<= 1;
    }
    while (good < hi) {
        std::size_t mid = good + (hi - good) / 2;
        if (q(mid))
            good = mid + 1;
        else
            hi = mid;
    }
    return good;
}

// The positions [begin0, end0) and [begin1, end1) of a mass-sorted range
// whose masses pass withinPpm against one reference.
struct MatchRanges {
    std::size_t begin0 = 0, end0 = 0, begin1 = 0, end1 = 0;
    std::size_t size() const { return (end0 - begin0) + (end1 - begin1); }
};

// massAt(i) for i in [lo, hi) is ascending and never NaN. The error
// |ref - m| / ref * 1e6 does not decrease away from ref on either side (each
// operation rounds monotonically), so for a positive reference the matches
// form one interval around it; for a negative one (-0 included: m / -0 is
// -inf) the error is never positive and the matches are the two ends outside
// such an interval. A +0, NaN or infinite reference matches nothing (the
// error is +inf or NaN).
template <class MassAt>
MatchRanges matchRanges(std::size_t lo, std::size_t hi, MassAt massAt, double ref, double tolerance) {
    MatchRanges r;
    r.begin0 = r.end0 = lo;
    r.begin1 = r.end1 = hi;
    if (std::isnan(ref) || std::isinf(ref) || (ref == 0 && !std::signbit(ref))) return r;
    std::size_t a = lo, b = hi;
    while (a < b) {
        std::size_t mid = a + (b - a) / 2;
        if (massAt(mid) < ref)
            a = mid + 1;
        else
            b = mid;
    }
    std::size_t pos = a;  // first mass >= ref
    auto pass = [&](std::size_t i) { return withinPpm(ref, massAt(i), tolerance); };
    auto fail = [&](std::size_t i) { return !pass(i); };
    if (!std::signbit(ref)) {
        r.begin0 = partitionNearHigh(lo, pos, fail);
        r.end0 = partitionNearLow(pos, hi, pass);
    } else {
        r.end0 = partitionNearHigh(lo, pos, pass);
        r.begin1 = partitionNearLow(pos, hi, fail);
    }
    return r;
}

// For a positive reference and a tolerance below 10%, in the range of normal
// doubles: masses from low to high include every mass that passes withinPpm
// (the test's three roundings, each relative, move the error by far less
// than the margin, and rounding low and high keeps them on the outer side
// of every double they must include), so a search needs comparisons only to
// find the few masses to test. Otherwise `plain` is false.
struct MassWindow {
    bool plain = false;
    double low = 0, high = 0;
};

inline MassWindow massWindow(double ref, double tolerance) {
    MassWindow w;
    if (!(ref > 1e-280) || std::isinf(ref) || !(tolerance > 1e-12) || !(tolerance < 1e5)) return w;
    double half = ref * tolerance * 1e-6 * (1 + 1e-9);
    w.plain = true;
    w.low = ref - half;
    w.high = ref + half;
    return w;
}

}  // namespace masssearch
