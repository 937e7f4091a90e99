#include "finder/PeakLinks.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace {

// The windows of `pairs` * 2 charges (a constant, so that the tests of one
// peak against every window are a few vector instructions); charges past the
// last have an empty window.
template <std::size_t pairs>
void linkPairs(const double* m, const double* height, std::size_t n, std::int32_t minCharge, std::size_t charges,
               double ppm, std::int32_t* up, std::int32_t* down, std::int32_t* linked, std::size_t* linkedCount) {
    constexpr std::size_t lanes = 2 * pairs;
    const double tolerance = ppm * 1e-6;
    const double perMz = tolerance * kStepSpread;
    alignas(16) double step[lanes], low[lanes], high[lanes], perStep[lanes];
    for (std::size_t c = 0; c < lanes; ++c) {
        const std::int32_t z = minCharge + std::int32_t(std::min(c, charges - 1));
        step[c] = kLinkStep / z;
        low[c] = c < charges ? kLowStep / z : HUGE_VAL;
        high[c] = c < charges ? kHighStep / z : -HUGE_VAL;
        perStep[c] = step[c] * perMz;
    }
    // Every up[] is written below but the last peak's, which links to none.
    std::fill(down, down + charges * n, -1);
    std::size_t links[lanes] = {};
    for (std::size_t c = 0; c < charges; ++c) up[c * n + n - 1] = -1;
    // The lower end of each window so far: the largest of those of the peaks
    // before, so that rounding never lowers it.
    __m128d floor[pairs];
    for (std::size_t v = 0; v < pairs; ++v) floor[v] = _mm_set1_pd(-HUGE_VAL);
    const __m128d perMzV = _mm_set1_pd(perMz);
    const __m128d noSign = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    alignas(16) double picked[lanes];
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double x = m[i];
        const __m128d xv = _mm_set1_pd(x);
        __m128d to[pairs], target[pairs], best[pairs], pick[pairs];
        for (std::size_t v = 0; v < pairs; ++v) {
            const __m128d tol = _mm_add_pd(_mm_mul_pd(xv, perMzV), _mm_load_pd(perStep + 2 * v));
            floor[v] = _mm_max_pd(floor[v], _mm_sub_pd(_mm_add_pd(xv, _mm_load_pd(low + 2 * v)), tol));
            to[v] = _mm_add_pd(_mm_add_pd(xv, _mm_load_pd(high + 2 * v)), tol);
            target[v] = _mm_add_pd(xv, _mm_load_pd(step + 2 * v));
            best[v] = _mm_set1_pd(HUGE_VAL);
            pick[v] = _mm_set1_pd(-1.0);
        }
        // The lowest charge has the widest reach.
        const double reach = _mm_cvtsd_f64(to[0]);
        for (std::size_t k = i + 1; k < n && m[k] <= reach; ++k) {
            const __m128d y = _mm_set1_pd(m[k]);
            const __m128d kv = _mm_set1_pd(double(k));
            for (std::size_t v = 0; v < pairs; ++v) {
                const __m128d gap = _mm_and_pd(_mm_sub_pd(y, target[v]), noSign);
                const __m128d better =
                    _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(y, floor[v]), _mm_cmple_pd(y, to[v])), _mm_cmple_pd(gap, best[v]));
                best[v] = _mm_or_pd(_mm_and_pd(better, gap), _mm_andnot_pd(better, best[v]));
                pick[v] = _mm_or_pd(_mm_and_pd(better, kv), _mm_andnot_pd(better, pick[v]));
            }
        }
        // The picks, and the taller-linker test where a link was found (its
        // bits: few peaks have more than one link).
        unsigned found = 0;
        for (std::size_t v = 0; v < pairs; ++v) {
            _mm_store_pd(picked + 2 * v, pick[v]);
            found |= unsigned(_mm_movemask_pd(_mm_cmpge_pd(pick[v], _mm_setzero_pd()))) << (2 * v);
        }
        for (std::size_t c = 0; c < lanes; ++c)
            if (c < charges) up[c * n + i] = std::int32_t(picked[c]);
        for (; found != 0; found &= found - 1) {
            const std::size_t c = std::size_t(__builtin_ctz(found));
            std::int32_t& back = down[c * n + std::size_t(picked[c])];
            if (back < 0 || height[std::size_t(back)] < height[i]) back = std::int32_t(i);
            if (linked) linked[c * n + links[c]++] = std::int32_t(i);
        }
    }
    if (linkedCount)
        for (std::size_t c = 0; c < charges; ++c) linkedCount[c] = links[c];
}

// linkPairs with four charges to a vector, for processors with AVX2: the
// same operations on each lane, so the same links.
template <std::size_t quads>
__attribute__((target("avx2"))) void linkQuads(const double* m, const double* height, std::size_t n,
                                               std::int32_t minCharge, std::size_t charges, double ppm,
                                               std::int32_t* up, std::int32_t* down, std::int32_t* linked,
                                               std::size_t* linkedCount) {
    constexpr std::size_t lanes = 4 * quads;
    const double tolerance = ppm * 1e-6;
    const double perMz = tolerance * kStepSpread;
    alignas(32) double step[lanes], low[lanes], high[lanes], perStep[lanes];
    for (std::size_t c = 0; c < lanes; ++c) {
        const std::int32_t z = minCharge + std::int32_t(std::min(c, charges - 1));
        step[c] = kLinkStep / z;
        low[c] = c < charges ? kLowStep / z : HUGE_VAL;
        high[c] = c < charges ? kHighStep / z : -HUGE_VAL;
        perStep[c] = step[c] * perMz;
    }
    std::fill(down, down + charges * n, -1);
    std::size_t links[lanes] = {};
    for (std::size_t c = 0; c < charges; ++c) up[c * n + n - 1] = -1;
    __m256d floor[quads];
    for (std::size_t v = 0; v < quads; ++v) floor[v] = _mm256_set1_pd(-HUGE_VAL);
    const __m256d perMzV = _mm256_set1_pd(perMz);
    const __m256d noSign = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    alignas(32) double picked[lanes];
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double x = m[i];
        const __m256d xv = _mm256_set1_pd(x);
        __m256d to[quads], target[quads], best[quads], pick[quads];
        for (std::size_t v = 0; v < quads; ++v) {
            const __m256d tol = _mm256_add_pd(_mm256_mul_pd(xv, perMzV), _mm256_load_pd(perStep + 4 * v));
            floor[v] = _mm256_max_pd(floor[v], _mm256_sub_pd(_mm256_add_pd(xv, _mm256_load_pd(low + 4 * v)), tol));
            to[v] = _mm256_add_pd(_mm256_add_pd(xv, _mm256_load_pd(high + 4 * v)), tol);
            target[v] = _mm256_add_pd(xv, _mm256_load_pd(step + 4 * v));
            best[v] = _mm256_set1_pd(HUGE_VAL);
            pick[v] = _mm256_set1_pd(-1.0);
        }
        const double reach = _mm256_cvtsd_f64(to[0]);
        for (std::size_t k = i + 1; k < n && m[k] <= reach; ++k) {
            const __m256d y = _mm256_set1_pd(m[k]);
            const __m256d kv = _mm256_set1_pd(double(k));
            for (std::size_t v = 0; v < quads; ++v) {
                const __m256d gap = _mm256_and_pd(_mm256_sub_pd(y, target[v]), noSign);
                const __m256d better = _mm256_and_pd(
                    _mm256_and_pd(_mm256_cmp_pd(y, floor[v], _CMP_GE_OS), _mm256_cmp_pd(y, to[v], _CMP_LE_OS)),
                    _mm256_cmp_pd(gap, best[v], _CMP_LE_OS));
                best[v] = _mm256_blendv_pd(best[v], gap, better);
                pick[v] = _mm256_blendv_pd(pick[v], kv, better);
            }
        }
        unsigned found = 0;
        for (std::size_t v = 0; v < quads; ++v) {
            _mm256_store_pd(picked + 4 * v, pick[v]);
            found |= unsigned(_mm256_movemask_pd(_mm256_cmp_pd(pick[v], _mm256_setzero_pd(), _CMP_GE_OS))) << (4 * v);
        }
        for (std::size_t c = 0; c < lanes; ++c)
            if (c < charges) up[c * n + i] = std::int32_t(picked[c]);
        for (; found != 0; found &= found - 1) {
            const std::size_t c = std::size_t(__builtin_ctz(found));
            std::int32_t& back = down[c * n + std::size_t(picked[c])];
            if (back < 0 || height[std::size_t(back)] < height[i]) back = std::int32_t(i);
            if (linked) linked[c * n + links[c]++] = std::int32_t(i);
        }
    }
    if (linkedCount)
        for (std::size_t c = 0; c < charges; ++c) linkedCount[c] = links[c];
}

using LinkPairs = void (*)(const double*, const double*, std::size_t, std::int32_t, std::size_t, double,
                           std::int32_t*, std::int32_t*, std::int32_t*, std::size_t*);
constexpr LinkPairs kLinkPairs[kMaxLinkCharge / 2] = {linkPairs<1>, linkPairs<2>, linkPairs<3>, linkPairs<4>,
                                                      linkPairs<5>, linkPairs<6>, linkPairs<7>, linkPairs<8>,
                                                      linkPairs<9>, linkPairs<10>};
constexpr LinkPairs kLinkQuads[kMaxLinkCharge / 4] = {linkQuads<1>, linkQuads<2>, linkQuads<3>, linkQuads<4>,
                                                      linkQuads<5>};

}  // namespace

// A pointer per charge moving up the peaks would guess wrong at almost every
// peak (where its search stops, whether a link is found), so all charges are
// linked in one walk up from each peak to the end of the widest window: each
// peak met is tested against every charge's window with comparisons and
// selects; the walk's end and the links found are the only branches the
// processor cannot guess.
void linkIsotopeStepsSse2(const double* m, const double* height, std::size_t n, std::int32_t minCharge,
                          std::int32_t maxCharge, double ppm, std::int32_t* up, std::int32_t* down,
                          std::int32_t* linked, std::size_t* linkedCount) {
    if (minCharge < 1 || maxCharge > kMaxLinkCharge || maxCharge < minCharge) return;
    const std::size_t charges = std::size_t(maxCharge - minCharge + 1);
    if (n == 0) {
        if (linkedCount) std::fill(linkedCount, linkedCount + charges, 0);
        return;
    }
    kLinkPairs[(charges + 1) / 2 - 1](m, height, n, minCharge, charges, ppm, up, down, linked, linkedCount);
}

void linkIsotopeSteps(const double* m, const double* height, std::size_t n, std::int32_t minCharge,
                      std::int32_t maxCharge, double ppm, std::int32_t* up, std::int32_t* down,
                      std::int32_t* linked, std::size_t* linkedCount) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!avx2 || n == 0 || minCharge < 1 || maxCharge > kMaxLinkCharge || maxCharge < minCharge) {
        linkIsotopeStepsSse2(m, height, n, minCharge, maxCharge, ppm, up, down, linked, linkedCount);
        return;
    }
    const std::size_t charges = std::size_t(maxCharge - minCharge + 1);
    kLinkQuads[(charges + 3) / 4 - 1](m, height, n, minCharge, charges, ppm, up, down, linked, linkedCount);
}
