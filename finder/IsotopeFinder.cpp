#include "finder/IsotopeFinder.h"

#include <algorithm>
#include <cmath>

namespace {

// Mass steps between neighbouring isotope peaks of peptides: about 1.0030 Da,
// down to 0.995 where 34S makes much of a peak (sulfur-rich peptides), never
// above the 13C step. A link takes the peak nearest to the usual step within
// that range (widened by the ppm tolerance).
constexpr double kLinkStep = 1.0030;
constexpr double kLowStep = 0.9950;
constexpr double kHighStep = 1.0036;
constexpr std::int32_t kMaxLead = 2;
// An observed peak more than this many times its fitted share holds another
// distribution too; the fit uses only the share.
constexpr double kSharedRatio = 2.0;
// What a taken distribution leaves of a peak is kept for others only when it
// is at least this part of the peak.
constexpr double kKeepShare = 0.3;
// A fit with missing leading peaks must leave at most this part of the misfit
// (1 - score) of the fit that takes the first observed peak as monoisotopic.
constexpr double kLeadMisfit = 0.5;
// What a distribution one peak short of the minimum must show.
constexpr double kShortStrength = 5.0;
constexpr double kShortScore = 0.98;
// Candidates are taken in the order of the intensity they explain weighted by
// score to this power, so that a poor fit of many peaks does not go first.
constexpr int kScorePower = 8;

double rankOf(double explained, double score) {
    double w = 1;
    for (int i = 0; i < kScorePower; ++i) w *= score;
    return explained * w;
}
// A distribution fitted together with a second one must keep at least this
// part of the intensity of its peaks.
constexpr double kMinOwnShare = 0.25;

}  // namespace

IsotopeFinder::Fit IsotopeFinder::fit(const Candidate& c) {
    Fit best;
    const std::int32_t z = c.charge;
    const std::size_t n = mz.size();
    const std::size_t slot = std::size_t(z - options.minCharge) * n;
    const std::int32_t first = c.first;
    if (residual[std::size_t(first)] <= 0) return best;

    // The chain of observed peaks from `first`.
    chain.clear();
    for (std::int32_t i = first; i >= 0 && chain.size() < AveragineTable::kIsotopes;
         i = next[slot + std::size_t(i)])
        chain.push_back(i);
    if (chain.size() < 2) return best;

    // Leading peaks may be missing only where no unclaimed peak stands.
    std::int32_t before = prev[slot + std::size_t(first)];
    bool leadAllowed = before < 0 || residual[std::size_t(before)] <= 0;
    const double firstMass = (mz[std::size_t(first)] - kProtonMass) * z;

    double baseScore = -1;
    double o[AveragineTable::kIsotopes];
    for (std::int32_t lead = 0; lead <= (leadAllowed ? kMaxLead : 0); ++lead) {
        double mass = firstMass - lead * kCarbon13Step;
        if (mass <= 0) break;
        const AveragineTable::Entry& e = table->at(mass);
        if (lead > e.apex) break;
        std::int32_t len = e.length;
        if (len < lead + 2) len = lead + 2;
        if (len > std::int32_t(AveragineTable::kIsotopes)) len = std::int32_t(AveragineTable::kIsotopes);
        std::int32_t observed = 0;
        for (std::int32_t j = 0; j < len; ++j) {
            std::int32_t k = j - lead;
            o[j] = (k >= 0 && std::size_t(k) < chain.size()) ? residual[std::size_t(chain[std::size_t(k)])] : 0.0;
            if (o[j] > 0) ++observed;
        }
        // One peak short of the minimum is enough for a distribution of charge
        // 2 or more whose two peaks stand well above the detection level (small
        // peptides, whose third peak is often too small to be seen).
        const bool shortOne = observed == options.minPeaks - 1 && observed >= 2 && z >= 2;
        if ((observed < options.minPeaks && !shortOne) || observed < 2) continue;
        if (shortOne) {
            std::int32_t strong = 0;
            for (std::int32_t j = 0; j < len; ++j) strong += o[j] > kShortStrength * detection;
            if (strong < observed) continue;
        }

        // Least squares scale over the observed peaks, refitted without those
        // that carry much more than their share.
        double scale = 0;
        std::uint32_t shared = 0;  // bit j: peak j is shared
        for (int round = 0; round < 3; ++round) {
            double om = 0, mm = 0;
            for (std::int32_t j = 0; j < len; ++j) {
                if (o[j] <= 0 || (shared >> j & 1u)) continue;
                om += o[j] * e.relative[j];
                mm += double(e.relative[j]) * e.relative[j];
            }
            if (mm <= 0) {
                scale = 0;
                break;
            }
            scale = om / mm;
            std::uint32_t again = 0;
            for (std::int32_t j = 0; j < len; ++j)
                if (o[j] > kSharedRatio * scale * e.relative[j]) again |= 1u << j;
            if (again == shared) break;
            shared = again;
        }
        if (scale <= 0) continue;
        // Fit of the observed values `v` (the peaks' share of this
        // distribution) to the model at `scale`.
        auto judge = [&](const double* v, double sc, std::uint32_t sharedBits, double& explainedOut) {
            std::int32_t own = 0;
            double om = 0, oo = 0, mm = 0, explained = 0;
            for (std::int32_t j = 0; j < len; ++j) {
                double m = e.relative[j];
                double share = sc * m;
                if (o[j] <= 0 && share <= detection) continue;  // too small to be seen
                double x = (sharedBits >> j & 1u) ? share : v[j];
                if (o[j] > 0 && !(sharedBits >> j & 1u)) ++own;
                om += x * m;
                oo += x * x;
                mm += m * m;
                if (o[j] > 0) explained += std::min(o[j], share);
            }
            explainedOut = explained;
            if (own < 2 || oo <= 0) return -1.0;
            return om / std::sqrt(oo * mm);
        };
        double explained = 0;
        double score = judge(o, scale, shared, explained);

        // A second distribution of the same charge whose peaks fall on this
        // one's: starting `k` isotope steps later (k > 0) or earlier. Both are
        // fitted at once; this one keeps what the other does not explain.
        double own[AveragineTable::kIsotopes];
        for (std::int32_t k = -2; k <= 3; ++k) {
            if (k == 0) continue;
            double otherMass = mass + k * kCarbon13Step;
            if (otherMass <= 0) continue;
            const AveragineTable::Entry& b = table->at(otherMass);
            double aa = 0, ab = 0, bb = 0, oa = 0, ob = 0;
            for (std::int32_t j = 0; j < len; ++j) {
                std::int32_t i = j - k;
                double bj = (i >= 0 && i < b.length) ? double(b.relative[i]) : 0.0;
                double aj = e.relative[j];
                aa += aj * aj;
                ab += aj * bj;
                bb += bj * bj;
                oa += o[j] * aj;
                ob += o[j] * bj;
            }
            double det = aa * bb - ab * ab;
            if (bb <= 0 || det <= aa * bb * 1e-3) continue;
            double sa = (oa * bb - ob * ab) / det;
            double sb = (ob * aa - oa * ab) / det;
            if (sa <= 0 || sb <= 0) continue;
            double total = 0, kept = 0;
            for (std::int32_t j = 0; j < len; ++j) {
                std::int32_t i = j - k;
                double bj = (i >= 0 && i < b.length) ? double(b.relative[i]) : 0.0;
                own[j] = std::max(0.0, o[j] - sb * bj);
                total += o[j];
                kept += own[j];
            }
            if (kept < kMinOwnShare * total) continue;
            double ex = 0;
            double sc = judge(own, sa, 0, ex);
            if (sc > score) {
                score = sc;
                scale = sa;
                explained = ex;
            }
        }
        if (score < 0) continue;
        if (lead == 0) baseScore = score;
        else if (1 - score > kLeadMisfit * (1 - baseScore)) continue;
        if (score < (shortOne ? kShortScore : options.minScore)) continue;
        if (!best.ok || score > best.score) {
            best.ok = true;
            best.lead = lead;
            best.scale = scale;
            best.explained = explained;
            best.score = score;
            best.observed = observed;
            best.entry = &e;
        }
    }
    return best;
}

void IsotopeFinder::find(const std::vector<PeakPoint>& peaks, std::vector<FoundDistribution>& out) {
    const std::size_t start = out.size();
    mz.clear();
    height.clear();
    bool sorted = true;
    for (const PeakPoint& p : peaks) {
        if (!(p.intensity > options.noise) || !std::isfinite(p.intensity) || !std::isfinite(p.mz) || p.mz <= 0)
            continue;
        if (!mz.empty() && p.mz < mz.back()) sorted = false;
        mz.push_back(p.mz);
        height.push_back(p.intensity);
    }
    if (!sorted) {
        order.resize(mz.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::int32_t(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int32_t a, std::int32_t b) { return mz[std::size_t(a)] < mz[std::size_t(b)]; });
        scratch.resize(mz.size());
        for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = mz[std::size_t(order[i])];
        mz.swap(scratch);
        for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = height[std::size_t(order[i])];
        height.swap(scratch);
    }
    const std::size_t n = mz.size();
    if (n < 2 || options.maxCharge < options.minCharge) return;
    residual.assign(height.begin(), height.end());

    // The detection level: peaks predicted below it may be missing.
    scratch.assign(height.begin(), height.end());
    std::size_t q = n / 20;
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(q), scratch.end());
    detection = std::max(options.noise, scratch[q]);

    const std::int32_t charges = options.maxCharge - options.minCharge + 1;
    next.assign(std::size_t(charges) * n, -1);
    prev.assign(std::size_t(charges) * n, -1);
    candidates.clear();
    const double tolerance = options.ppm * 1e-6;
    for (std::int32_t z = options.minCharge; z <= options.maxCharge; ++z) {
        const std::size_t slot = std::size_t(z - options.minCharge) * n;
        const double step = kLinkStep / z, low = kLowStep / z, high = kHighStep / z;
        std::size_t j = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double target = mz[i] + step;
            double tol = target * tolerance;
            if (j <= i) j = i + 1;
            while (j < n && mz[j] < mz[i] + low - tol) ++j;
            std::int32_t pick = -1;
            double bestGap = 1e300;
            for (std::size_t k = j; k < n && mz[k] <= mz[i] + high + tol; ++k) {
                double gap = std::fabs(mz[k] - target);
                if (gap <= bestGap) {
                    bestGap = gap;
                    pick = std::int32_t(k);
                }
            }
            if (pick < 0) continue;
            next[slot + i] = pick;
            std::int32_t& back = prev[slot + std::size_t(pick)];
            if (back < 0 || height[std::size_t(back)] < height[i]) back = std::int32_t(i);
            candidates.push_back({z, std::int32_t(i)});
        }
    }

    // Lazy greedy: a candidate popped is fitted again against what is left
    // of its peaks, and taken only if it still explains what it promised.
    heap.clear();
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Fit f = fit(candidates[c]);
        if (f.ok) heap.emplace_back(rankOf(f.explained, f.score), std::int32_t(c));
    }
    std::make_heap(heap.begin(), heap.end());
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        auto [promised, id] = heap.back();
        heap.pop_back();
        const Candidate& c = candidates[std::size_t(id)];
        Fit f = fit(c);
        if (!f.ok) continue;
        double rank = rankOf(f.explained, f.score);
        if (rank < promised * 0.98) {
            heap.emplace_back(rank, id);
            std::push_heap(heap.begin(), heap.end());
            continue;
        }
        // The chain of the fit is still in `chain`.
        const AveragineTable::Entry& e = *f.entry;
        const std::int32_t z = c.charge;
        std::int32_t len = std::min<std::int32_t>(std::max(e.length, f.lead + 2), std::int32_t(chain.size()) + f.lead);
        double wsum = 0, msum = 0, top = -1;
        FoundDistribution d;
        d.charge = z;
        d.peaks = 0;
        d.lowMz = 1e300;
        d.highMz = 0;
        for (std::int32_t j = f.lead; j < len; ++j) {
            std::size_t p = std::size_t(chain[std::size_t(j - f.lead)]);
            double o = residual[p];
            if (o <= 0) continue;
            double share = f.scale * e.relative[j];
            double w = std::min(o, share);
            wsum += w;
            msum += w * (mz[p] - e.offset[j] / z);
            if (w > top) {
                top = w;
                d.baseMz = mz[p];
            }
            d.lowMz = std::min(d.lowMz, mz[p]);
            d.highMz = std::max(d.highMz, mz[p]);
            ++d.peaks;
        }
        if (wsum <= 0) continue;
        d.monoMass = (msum / wsum - kProtonMass) * z;
        d.intensity = wsum;
        d.monoSeen = f.lead == 0;
        d.score = f.score;
        bool duplicate = false;
        for (std::size_t k = start; k < out.size(); ++k)
            if (out[k].charge == z && std::fabs(out[k].monoMass - d.monoMass) <= d.monoMass * 2 * tolerance)
                duplicate = true;
        for (std::int32_t j = f.lead; j < len; ++j) {
            std::size_t p = std::size_t(chain[std::size_t(j - f.lead)]);
            if (residual[p] <= 0) continue;
            double left = residual[p] - f.scale * e.relative[j];
            residual[p] = (left > kKeepShare * height[p] && left > detection) ? left : 0.0;
        }
        if (!duplicate) out.push_back(d);
    }
    std::stable_sort(out.begin() + std::ptrdiff_t(start), out.end(),
                     [](const FoundDistribution& a, const FoundDistribution& b) { return a.baseMz < b.baseMz; });
}
