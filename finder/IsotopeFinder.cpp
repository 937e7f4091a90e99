#include "finder/IsotopeFinder.h"

#include <algorithm>
#include <cmath>

#include "finder/JointFit.h"
#include "finder/PeakLinks.h"

namespace {

// Peaks at or above this m/z are no peptide's and are ignored (they would
// only make masses beyond any table).
constexpr double kMaxPeakMz = 1e6;
// An observed peak more than this many times its fitted share holds another
// distribution too; the fit uses only the share.
constexpr double kSharedRatio = 3.0;
// A distribution may start on a peak that another one took only where at least
// this part of the peak is left.
constexpr double kKeepShare = 0.5;
// A distribution that starts on a peak taken almost whole, or on any peak of
// one of its own charge, must, fitted together with the one that took it,
// leave at most this part of the squared residual of that one alone; on a
// peak taken almost whole it must also be at least kJointScale of that one.
constexpr double kJointResidual = 0.3;
// The same where the two charges are multiples of each other.
constexpr double kMultipleJointResidual = 0.1;
constexpr double kJointScale = 0.2;
// A fit with missing leading peaks must leave at most this part of the misfit
// (1 - score) of the fit that takes the first observed peak as monoisotopic.
constexpr double kLeadMisfit = 0.2;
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
// A free peak below the first one larger than this part of the first one's
// share rules out that the first one is monoisotopic.
constexpr double kBelowShare = 2.5;
// An averagine fit worse than this is not tried with the sulfur variants.
constexpr double kWorthVariants = 0.8;
// A fit this good alone is not tried together with a second distribution.
constexpr double kGoodEnough = 0.995;
// Intensity between a chain's peaks, as a part of the chain's, above which
// the chain belongs to a higher charge.
constexpr double kBetweenShare = 0.2;
// Peaks of a chain whose intensities bound what a candidate can explain.
constexpr std::int32_t kBoundPeaks = 12;
// A chain that looks part of a higher charge goes back this far down the
// queue, at most this many times.
constexpr double kDeferral = 0.25;
constexpr std::int32_t kMaxDeferrals = 3;
// A chain still blocked by peaks between its own after that is taken if its
// fit is at least this good.
constexpr double kReleaseScore = 0.995;
// The fit of a pair must leave at most this part of the misfit of the single
// distribution.
constexpr double kPairMisfit = 0.5;
// A pair with one that starts earlier may fit this one's peaks this much worse
// than this one alone.
constexpr double kEarlierMisfit = 0.003;
// The one below is reported only where its own peaks below are within this
// factor of what the pair's fit gives them.
constexpr double kEarlierFit = 0.75;
// A distribution one or two isotope steps above another of its charge that
// has less than this part of that one's intensity and no peak of its own
// above it is an echo of it.
constexpr double kEchoShare = 0.25;
// A distribution fitted together with a second one must keep at least this
// part of the intensity of its peaks.
constexpr double kMinOwnShare = 0.25;

// Groups larger than this are left as the greedy pass took them.
constexpr std::size_t kMaxGroup = 24;
// The monoisotopic position moves where that lowers the weighted squared
// residual by more than this.
constexpr double kShiftGain = 4.0;
// A second distribution of the same charge next to one that stays is added
// where the two together lower the weighted squared residual by more than this.
constexpr double kAddGain = 30.0;
// One distribution gives way to two of its charge a step lighter and a step
// heavier where the two lower the weighted squared residual by more than this.
constexpr double kSplitGain = 30.0;


}  // namespace

// Distributions that share peaks are fitted together (non-negative least
// squares over the union of their peaks, whole heights); one whose absence
// the others make up for is dropped. Then each one left is placed (below).
void IsotopeFinder::settle(std::size_t start, std::vector<FoundDistribution>& out) {
    const std::size_t count = out.size() - start;
    if (count == 0) return;
    // Union of the reported fits over their common peaks.
    groupOf.resize(count);
    for (std::size_t i = 0; i < count; ++i) groupOf[i] = std::int32_t(i);
    auto root = [&](std::int32_t i) {
        while (groupOf[std::size_t(i)] != i) i = groupOf[std::size_t(i)] = groupOf[std::size_t(groupOf[std::size_t(i)])];
        return i;
    };
    peakUse.clear();
    for (std::size_t r = 0; r < count; ++r) {
        const TakenFit& t = takenFits[std::size_t(reportedFit[r])];
        for (std::int32_t i = t.from; i < t.to; ++i) peakUse.emplace_back(takenPeaks[std::size_t(i)].first, std::int32_t(r));
    }
    std::sort(peakUse.begin(), peakUse.end());
    for (std::size_t i = 1; i < peakUse.size(); ++i)
        if (peakUse[i].first == peakUse[i - 1].first) {
            std::int32_t a = root(peakUse[i].second), b = root(peakUse[i - 1].second);
            if (a != b) groupOf[std::size_t(std::max(a, b))] = std::min(a, b);
        }
    members.clear();  // (root, reported index), by group
    for (std::size_t r = 0; r < count; ++r) members.emplace_back(root(std::int32_t(r)), std::int32_t(r));
    std::sort(members.begin(), members.end());
    echo.assign(count, 0);
    jointScale.resize(count);
    for (std::size_t r = 0; r < count; ++r) jointScale[r] = takenFits[std::size_t(reportedFit[r])].scale;
    const double floor = kDetectionSpread * detection;
    for (std::size_t g0 = 0; g0 < members.size();) {
        std::size_t g1 = g0 + 1;
        while (g1 < members.size() && members[g1].first == members[g0].first) ++g1;
        const std::size_t k = g1 - g0;
        if (k >= 2 && k <= kMaxGroup) {
            // Rows: the group's peaks, each with the model value of every fit.
            rowPeaks.clear();
            for (std::size_t m = g0; m < g1; ++m) {
                const TakenFit& t = takenFits[std::size_t(reportedFit[std::size_t(members[m].second)])];
                for (std::int32_t i = t.from; i < t.to; ++i) rowPeaks.push_back(takenPeaks[std::size_t(i)].first);
            }
            std::sort(rowPeaks.begin(), rowPeaks.end());
            rowPeaks.erase(std::unique(rowPeaks.begin(), rowPeaks.end()), rowPeaks.end());
            const std::size_t rows = rowPeaks.size();
            design.assign(rows * k, 0.0);
            for (std::size_t m = g0; m < g1; ++m) {
                const TakenFit& t = takenFits[std::size_t(reportedFit[std::size_t(members[m].second)])];
                for (std::int32_t i = t.from; i < t.to; ++i) {
                    const auto [peak, j] = takenPeaks[std::size_t(i)];
                    const std::size_t row = std::size_t(std::lower_bound(rowPeaks.begin(), rowPeaks.end(), peak) - rowPeaks.begin());
                    design[row * k + (m - g0)] = t.entry->relative[j];
                }
            }
            // The faint tail of each model past its length, on the peaks of
            // the others that its links reach: an echo there is no evidence.
            for (std::size_t m = g0; m < g1; ++m) {
                const TakenFit& t = takenFits[std::size_t(reportedFit[std::size_t(members[m].second)])];
                const std::size_t slot = std::size_t(t.charge - options.minCharge) * mz.size();
                auto [peak, j] = takenPeaks[std::size_t(t.to - 1)];
                for (std::int32_t step = 0; step < kTailSteps; ++step) {
                    peak = next[slot + std::size_t(peak)];
                    ++j;
                    if (peak < 0 || j >= std::int32_t(AveragineTable::kIsotopes)) break;
                    const auto at = std::lower_bound(rowPeaks.begin(), rowPeaks.end(), peak);
                    if (at == rowPeaks.end() || *at != peak) continue;
                    double& cell = design[std::size_t(at - rowPeaks.begin()) * k + (m - g0)];
                    if (cell == 0) cell = t.entry->relative[j];
                }
            }
            normal.assign(k * k, 0.0);
            rhs.assign(k, 0.0);
            for (std::size_t row = 0; row < rows; ++row) {
                const double h = height[std::size_t(rowPeaks[row])];
                const double spread = kRelativeSpread * h;
                const double w = 1 / (spread * spread + floor * floor);
                const double* a = &design[row * k];
                for (std::size_t i = 0; i < k; ++i) {
                    if (a[i] == 0) continue;
                    rhs[i] += w * a[i] * h;
                    for (std::size_t j = 0; j < k; ++j) normal[i * k + j] += w * a[i] * a[j];
                }
            }
            // Drop the one with the least evidence while it has too little.
            std::vector<double>& s = scratch;
            s.assign(k, 0.0);
            for (std::size_t i = 0; i < k; ++i) {
                const TakenFit& t = takenFits[std::size_t(reportedFit[std::size_t(members[g0 + i].second)])];
                s[i] = t.scale;
            }
            std::size_t alive = k;
            while (alive >= 2) {
                const double whole = solveNonNegative(normal, rhs, k, k, s);
                trial.assign(s.begin(), s.end());
                std::size_t weakest = k;
                double least = kMinEvidence;
                for (std::size_t i = 0; i < k; ++i) {
                    if (echo[std::size_t(members[g0 + i].second)]) continue;
                    trial.assign(s.begin(), s.end());
                    const double without = solveNonNegative(normal, rhs, k, i, trial);
                    if (without - whole < least) {
                        least = without - whole;
                        weakest = i;
                    }
                }
                if (weakest == k) break;
                echo[std::size_t(members[g0 + weakest].second)] = 1;
                for (std::size_t j = 0; j < k; ++j) normal[weakest * k + j] = normal[j * k + weakest] = 0;
                normal[weakest * k + weakest] = 1;
                rhs[weakest] = 0;
                s[weakest] = 0;
                --alive;
            }
            solveNonNegative(normal, rhs, k, k, s);
            for (std::size_t i = 0; i < k; ++i) jointScale[std::size_t(members[g0 + i].second)] = s[i];
        }
        g0 = g1;
    }
    placeMonoisotopic(start, out);
    std::size_t w = start;
    for (std::size_t i = start; i < out.size(); ++i)
        if (echo[i - start] != 1) out[w++] = out[i];
    out.resize(w);
    dropDuplicates(start, out);
}

// Moved and split distributions may land on the mass of another of their
// charge: of those within twice the tolerance, the most intense is reported.
void IsotopeFinder::dropDuplicates(std::size_t start, std::vector<FoundDistribution>& out) {
    const std::size_t count = out.size() - start;
    if (count < 2) return;
    byMass.resize(count);
    for (std::size_t i = 0; i < count; ++i) byMass[i] = std::int32_t(start + i);
    std::sort(byMass.begin(), byMass.end(), [&](std::int32_t a, std::int32_t b) {
        const FoundDistribution &x = out[std::size_t(a)], &y = out[std::size_t(b)];
        return x.charge != y.charge ? x.charge < y.charge : x.monoMass != y.monoMass ? x.monoMass < y.monoMass : a < b;
    });
    echo.assign(count, 0);
    const double tolerance = options.ppm * 1e-6;
    std::size_t kept = 0;  // the one kept of the run of near masses so far
    for (std::size_t i = 1; i < count; ++i) {
        const FoundDistribution& a = out[std::size_t(byMass[kept])];
        const FoundDistribution& b = out[std::size_t(byMass[i])];
        if (a.charge != b.charge || b.monoMass - a.monoMass > b.monoMass * 2 * tolerance) {
            kept = i;
        } else if (b.intensity > a.intensity) {
            echo[std::size_t(byMass[kept]) - start] = 1;
            kept = i;
        } else {
            echo[std::size_t(byMass[i]) - start] = 1;
        }
    }
    std::size_t w = start;
    for (std::size_t i = start; i < out.size(); ++i)
        if (!echo[i - start]) out[w++] = out[i];
    out.resize(w);
}

// Each distribution that stays is tried one isotope step lighter and heavier
// against what the others leave of its peaks and of the two peaks below its
// first (nothing where no peak is): the position whose model fits that best
// by the weighted squared residual gives its monoisotopic mass. Then one of
// its charge a step lighter is fitted with it over the same peaks and the
// three above its last, and reported too where the pair fits much better (a
// lighter one whose monoisotopic peak the greedy pass left free below it).
// A scan's single distribution goes through this too.
void IsotopeFinder::placeMonoisotopic(std::size_t start, std::vector<FoundDistribution>& out) {
    const std::size_t count = out.size() - start;
    const std::size_t n = mz.size();
    explainedBy.assign(n, 0.0);
    for (std::size_t r = 0; r < count; ++r) {
        if (echo[r] == 1) continue;
        const TakenFit& t = takenFits[std::size_t(reportedFit[r])];
        for (std::int32_t i = t.from; i < t.to; ++i) {
            const auto [peak, j] = takenPeaks[std::size_t(i)];
            explainedBy[std::size_t(peak)] += jointScale[r] * t.entry->relative[j];
        }
    }
    added.clear();
    const double floor = kDetectionSpread * detection;
    const double tolerance = options.ppm * 1e-6;
    constexpr std::int32_t kBelow = 2, kAbove = 3;
    for (std::size_t r = 0; r < count; ++r) {
        if (echo[r]) continue;
        const TakenFit& t = takenFits[std::size_t(reportedFit[r])];
        const std::int32_t z = t.charge;
        const std::size_t slot = std::size_t(z - options.minCharge) * n;
        // Positions -kBelow.. relative to the first observed peak: the peak
        // there (-1: none) and what of it is left for this distribution.
        rowPeaks.clear();
        posTarget.clear();
        const std::int32_t first = takenPeaks[std::size_t(t.from)].first;
        const std::int32_t firstIso = takenPeaks[std::size_t(t.from)].second;
        std::int32_t below[kBelow];
        std::int32_t p = first;
        for (std::int32_t m = 0; m < kBelow; ++m) {
            p = p >= 0 ? prev[slot + std::size_t(p)] : -1;
            below[kBelow - 1 - m] = p;
        }
        auto addRow = [&](std::int32_t q, double own) {
            rowPeaks.push_back(q);
            posTarget.push_back(q >= 0 ? std::max(0.0, height[std::size_t(q)] - explainedBy[std::size_t(q)] + own) : 0.0);
        };
        for (std::int32_t m = 0; m < kBelow; ++m) addRow(below[m], 0);
        std::int32_t expect = firstIso;
        bool gap = false;
        for (std::int32_t i = t.from; i < t.to; ++i) {
            const auto [peak, j] = takenPeaks[std::size_t(i)];
            if (j != expect) {
                gap = true;
                break;
            }
            ++expect;
            addRow(peak, jointScale[r] * t.entry->relative[j]);
        }
        if (gap) continue;
        const std::int32_t rows = std::int32_t(rowPeaks.size());
        for (std::int32_t m = 0, q = rowPeaks.back(); m < kAbove; ++m) {
            q = q >= 0 ? next[slot + std::size_t(q)] : -1;
            addRow(q, 0);
        }
        const std::int32_t allRows = std::int32_t(rowPeaks.size());
        const FoundDistribution& d = out[start + r];
        const double mono = d.monoMass;
        double chi[3];
        double scales[3];
        const AveragineTable::Entry* entries[3];
        posWeight.resize(std::size_t(rows));
        double weighted = 0;
        for (std::int32_t q = 0; q < rows; ++q) {
            const double y = posTarget[std::size_t(q)];
            const double w = 1 / (kRelativeSpread * kRelativeSpread * y * y + floor * floor);
            posWeight[std::size_t(q)] = w;
            weighted += w * y * y;
        }
        for (std::int32_t c = -1; c <= 1; ++c) {
            // c = 1: the monoisotopic peak one step lower than now.
            const AveragineTable::Entry& e = c == 0 ? *t.entry : table->at(mono - c * kCarbon13Step);
            entries[c + 1] = &e;
            double wa = 0, wy = 0;
            const std::int32_t from = std::max(0, kBelow - firstIso - c);
            const std::int32_t to = std::min(rows, e.length + kBelow - firstIso - c);
            for (std::int32_t q = from; q < to; ++q) {
                const double a = e.relative[q - kBelow + firstIso + c];
                const double w = posWeight[std::size_t(q)];
                wa += w * a * a;
                wy += w * a * posTarget[std::size_t(q)];
            }
            // The residual of the best non-negative scale (wy is never negative).
            scales[c + 1] = wa > 0 ? wy / wa : 0.0;
            chi[c + 1] = wa > 0 ? weighted - wy * wy / wa : weighted;
        }
        std::int32_t pick = 0;
        for (std::int32_t c = -1; c <= 1; c += 2)
            if (chi[c + 1] + kShiftGain < chi[pick + 1] && scales[c + 1] > 0) pick = c;

        // The distribution of the model `e` at scale `sc` on the rows, the
        // isotope of row q being q + shift, over the targets less `others`
        // (null: none); false where it holds too few peaks or fits too poorly.
        auto measure = [&](const AveragineTable::Entry& e, double sc, std::int32_t shift, const double* others,
                           std::int32_t minPeaks, FoundDistribution& got) {
            double wsum = 0, msum = 0, top = -1, ya = 0, yy = 0, aa = 0;
            got = d;
            got.lowMz = 1e300;
            got.highMz = 0;
            got.peaks = 0;
            got.monoSeen = false;
            const std::int32_t used = others ? allRows : rows;
            for (std::int32_t q = 0; q < used; ++q) {
                const std::int32_t iso = q + shift;
                const std::int32_t peak = rowPeaks[std::size_t(q)];
                if (iso < 0 || iso >= e.length) continue;
                const double y = std::max(0.0, posTarget[std::size_t(q)] - (others ? others[q] : 0.0));
                const double a = e.relative[iso];
                const double share = std::min(y, sc * a);
                // Added ones answer for the peaks they predict but lack.
                if (others && peak < 0 && sc * a > detection) aa += a * a;
                if (peak < 0 || share <= 0) continue;
                ya += y * a;
                yy += y * y;
                aa += a * a;
                if (iso == 0) got.monoSeen = true;
                wsum += share;
                msum += share * (mz[std::size_t(peak)] - e.offset[iso] / float(z));
                if (share > top) {
                    top = share;
                    got.baseMz = mz[std::size_t(peak)];
                }
                got.lowMz = std::min(got.lowMz, mz[std::size_t(peak)]);
                got.highMz = std::max(got.highMz, mz[std::size_t(peak)]);
                ++got.peaks;
            }
            if (wsum <= 0 || got.peaks < minPeaks) return false;
            got.monoMass = (msum / wsum - kProtonMass) * z;
            got.intensity = wsum;
            got.score = std::min(1.0, ya / std::sqrt(yy * aa));
            return got.score >= options.minScore;
        };
        // The models of positions relative to the one it was taken at (1: one
        // step lighter), their values on the rows, each row weighed by its
        // whole peak (what the others leave of a large peak is no more
        // certain than the peak).
        auto modelAt = [&](std::int32_t pos) -> const AveragineTable::Entry* {
            return pos == 0 ? t.entry : &table->at(mono - pos * kCarbon13Step);
        };
        auto valueAt = [&](const AveragineTable::Entry& m, std::int32_t pos, std::int32_t q) {
            const std::int32_t iso = q - kBelow + firstIso + pos;
            return iso >= 0 && iso < std::int32_t(AveragineTable::kIsotopes) ? double(m.relative[iso]) : 0.0;
        };
        // The values of the models at positions -2..2 on the rows, made for
        // the three around the one it holds once that is known.
        double rowModel[5][kBelow + AveragineTable::kIsotopes + kAbove];
        const AveragineTable::Entry* rowEntry[5] = {};
        auto fillRowModel = [&](std::int32_t pos) {
            const AveragineTable::Entry& m = *modelAt(pos);
            rowEntry[pos + 2] = &m;
            double* v = rowModel[pos + 2];
            for (std::int32_t q = 0; q < allRows; ++q) v[q] = valueAt(m, pos, q);
        };
        rowWeight.resize(std::size_t(allRows));
        for (std::int32_t q = 0; q < allRows; ++q) {
            const std::int32_t peak = rowPeaks[std::size_t(q)];
            const double h = peak >= 0 ? height[std::size_t(peak)] : 0.0;
            rowWeight[std::size_t(q)] = 1 / (kRelativeSpread * kRelativeSpread * h * h + floor * floor);
        }
        // The weighted squared residual less its constant term of the model
        // at `pos` alone at its best scale (+inf where it explains nothing).
        auto alone = [&](std::int32_t pos) {
            const double* v = rowModel[pos + 2];
            double g = 0, b = 0;
            for (std::int32_t q = 0; q < allRows; ++q) {
                const double a = v[q], w = rowWeight[std::size_t(q)];
                g += w * a * a;
                b += w * a * posTarget[std::size_t(q)];
            }
            return g > 0 && b > 0 ? -b * b / g : HUGE_VAL;
        };
        // The same of two models fitted together, both scales positive (+inf
        // where no such fit is).
        auto together = [&](std::int32_t p0, std::int32_t p1, double& s0, double& s1) {
            const double* v0 = rowModel[p0 + 2];
            const double* v1 = rowModel[p1 + 2];
            double g00 = 0, g01 = 0, g11 = 0, b0 = 0, b1 = 0;
            for (std::int32_t q = 0; q < allRows; ++q) {
                const double a0 = v0[q], a1 = v1[q];
                const double w = rowWeight[std::size_t(q)], y = posTarget[std::size_t(q)];
                g00 += w * a0 * a0;
                g01 += w * a0 * a1;
                g11 += w * a1 * a1;
                b0 += w * a0 * y;
                b1 += w * a1 * y;
            }
            const double det = g00 * g11 - g01 * g01;
            if (!(g00 > 0 && g11 > 0 && det > 1e-9 * g00 * g11)) return HUGE_VAL;
            s0 = (b0 * g11 - b1 * g01) / det;
            s1 = (b1 * g00 - b0 * g01) / det;
            return s0 > 0 && s1 > 0 ? -(s0 * b0 + s1 * b1) : HUGE_VAL;
        };
        // What the model at `pos` and `scale` gives each row, for the one
        // fitted with it to keep the rest of.
        auto partOf = [&](std::int32_t pos, double scale) {
            const double* v = rowModel[pos + 2];
            subsetOthers.resize(std::size_t(allRows));
            for (std::int32_t q = 0; q < allRows; ++q) subsetOthers[std::size_t(q)] = scale * v[q];
            return subsetOthers.data();
        };
        auto reportedAlready = [&](const FoundDistribution& x) {
            const double near = x.monoMass * 2 * tolerance;
            auto same = [&](const FoundDistribution& o) {
                return o.charge == z && std::fabs(o.monoMass - x.monoMass) <= near;
            };
            return std::any_of(out.begin() + std::ptrdiff_t(start), out.end(), same) ||
                   std::any_of(added.begin(), added.end(), same);
        };
        auto explain = [&](std::int32_t pos, double scale) {
            const double* v = rowModel[pos + 2];
            for (std::int32_t q = 0; q < allRows; ++q)
                if (rowPeaks[std::size_t(q)] >= 0) explainedBy[std::size_t(rowPeaks[std::size_t(q)])] += scale * v[q];
        };
        auto unexplainTaken = [&]() {
            for (std::int32_t i = t.from; i < t.to; ++i) {
                const auto [peak, j] = takenPeaks[std::size_t(i)];
                explainedBy[std::size_t(peak)] -= jointScale[r] * t.entry->relative[j];
            }
        };
        std::int32_t at = 0;  // the position it holds
        if (pick != 0) {
            // The mass again from the peaks it now holds, weighted by its share.
            FoundDistribution moved;
            if (measure(*entries[pick + 1], scales[pick + 1], firstIso + pick - kBelow, nullptr,
                        std::max(2, std::min(d.peaks, options.minPeaks)), moved)) {
                out[start + r] = moved;
                echo[r] = 2;
                at = pick;
            }
        }

        for (std::int32_t pos = at - 1; pos <= at + 1; ++pos) fillRowModel(pos);
        const double here = alone(at);
        if (!(here < HUGE_VAL)) continue;

        // Two of its charge two steps apart, one a step lighter and one a step
        // heavier than it: their sum looks like one broad distribution between
        // them. They replace it where together they lower the weighted squared
        // residual by more than kSplitGain, each fits what the other leaves
        // of its peaks and the lighter one's monoisotopic peak is seen (a
        // sulfur-rich peptide's broad distribution has nothing below it).
        {
            const AveragineTable::Entry& lighter = *rowEntry[at + 3];
            const AveragineTable::Entry& heavier = *rowEntry[at + 1];
            double sl = 0, sh = 0;
            if (together(at + 1, at - 1, sl, sh) < here - kSplitGain) {
                FoundDistribution light, heavy;
                const std::int32_t lightShift = firstIso + at + 1 - kBelow, heavyShift = firstIso + at - 1 - kBelow;
                if (measure(lighter, sl, lightShift, partOf(at - 1, sh), options.minPeaks, light) &&
                    light.monoSeen &&
                    measure(heavier, sh, heavyShift, partOf(at + 1, sl), options.minPeaks, heavy)) {
                    light.score = std::min(light.score, d.score);
                    heavy.score = std::min(heavy.score, d.score);
                    // Its own explanation of its peaks gives way to the pair's.
                    unexplainTaken();
                    out[start + r] = light;
                    echo[r] = 2;
                    explain(at + 1, sl);
                    if (!reportedAlready(heavy)) {
                        added.push_back(heavy);
                        explain(at - 1, sh);
                    }
                    continue;
                }
            }
        }

        // A second distribution of its charge one step lighter, fitted
        // together with it over the same rows with the whole models (the
        // faint tail past a model's length is a peak still): added where the
        // pair lowers the weighted squared residual by more than kAddGain.
        // One that starts on this one's first peak was tried by the greedy
        // pass already.
        const AveragineTable::Entry& second = *rowEntry[at + 3];
        double ownScale = 0, pairScale = 0;
        if (!(together(at, at + 1, ownScale, pairScale) < here - kAddGain)) continue;
        FoundDistribution extra;
        if (!measure(second, pairScale, firstIso + at + 1 - kBelow, partOf(at, ownScale), options.minPeaks, extra))
            continue;
        extra.score = std::min(extra.score, d.score);
        if (reportedAlready(extra)) continue;
        added.push_back(extra);
        explain(at + 1, pairScale);
    }
    for (const FoundDistribution& a : added) {
        out.push_back(a);
        echo.push_back(0);
    }
}

void IsotopeFinder::buildChain(const Candidate& c) {
    const std::size_t slot = std::size_t(c.charge - options.minCharge) * mz.size();
    chain.clear();
    for (std::int32_t i = c.first; i >= 0 && chain.size() < AveragineTable::kIsotopes; i = next[slot + std::size_t(i)])
        chain.push_back(i);
}

IsotopeFinder::Fit IsotopeFinder::fit(const Candidate& c) {
    Fit best;
    bool blocked = false;
    const std::int32_t z = c.charge;
    const std::size_t n = mz.size();
    const std::size_t slot = std::size_t(z - options.minCharge) * n;
    const std::int32_t first = c.first;
    if (residual[std::size_t(first)] <= 0) return best;
    // On a peak taken almost whole only if it and the one that took it
    // explain the peaks much better than that one alone.
    std::int32_t sharedWith = -1;
    bool almostWhole = false;
    double jointLimit = kJointResidual;
    if (claimed[std::size_t(first)] && residual[std::size_t(first)] < kKeepShare * height[std::size_t(first)]) {
        sharedWith = owner[std::size_t(first)];
        almostWhole = true;
        if (sharedWith < 0) return best;
        // Of a charge whose peaks another charge's fall on every other (or
        // third) time, the pair must fit far better: a chain over that one's
        // peaks takes up its model's shape error as well.
        const std::int32_t other = takenFits[std::size_t(sharedWith)].charge;
        if (other != z && (other % z == 0 || z % other == 0)) jointLimit = kMultipleJointResidual;
    } else if (claimed[std::size_t(first)] && owner[std::size_t(first)] >= 0 &&
               takenFits[std::size_t(owner[std::size_t(first)])].charge == z) {
        // On the peaks of one of its own charge, whatever is left: it may be
        // what that one's model missed of its own peaks.
        sharedWith = owner[std::size_t(first)];
    }

    buildChain(c);
    if (chain.size() < 2) return best;

    // Peaks half (or a third) of the way between this chain's peaks make it a
    // part of a distribution of twice (three times) the charge: this charge
    // is taken only after that one has been and what it left is so small.
    {
        double inChain = 0, between = 0;
        for (std::int32_t p : chain) inChain += residual[std::size_t(p)];
        for (std::int32_t m = 2; m <= 3; ++m) {
            std::int32_t zz = z * m;
            if (zz > options.maxCharge) break;
            const std::size_t other = std::size_t(zz - options.minCharge) * n;
            // Only peaks that the higher charge's links join to both neighbours.
            for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
                std::int32_t mid = next[other + std::size_t(chain[k])];
                double found = 0;
                for (std::int32_t step = 1; step < m && mid >= 0; ++step) {
                    found += residual[std::size_t(mid)];
                    mid = next[other + std::size_t(mid)];
                }
                if (mid == chain[k + 1]) between += found;
            }
        }
        blocked = between > kBetweenShare * inChain;
    }

    // Leading peaks may be missing only where no unclaimed peak stands.
    std::int32_t before = prev[slot + std::size_t(first)];
    bool leadAllowed = before < 0 || residual[std::size_t(before)] <= 0;
    const double firstMass = (mz[std::size_t(first)] - kProtonMass) * z;

    double baseScore = -1;
    double o[AveragineTable::kIsotopes];
    // Per isotope: the whole height of a peak that a distribution of another
    // charge took (0: none). What the taker left of it is no measure of this
    // one's share: it is judged against anything up to the whole peak. Not
    // where that charge is a multiple or a part of this one: their peaks fall
    // on each other's steps, and a chain over them is one placed a step off.
    double othersHold[AveragineTable::kIsotopes];
    for (std::int32_t lead = 0; lead <= (leadAllowed ? kMaxLead : 0); ++lead) {
        double mass = firstMass - lead * kCarbon13Step;
        if (mass <= 0) break;
        const AveragineTable::Entry& averagine = table->at(mass);
        if (lead > averagine.apex) break;
        const std::int32_t fill = std::min<std::int32_t>(averagine.length + 4, AveragineTable::kIsotopes);
        for (std::int32_t j = 0; j < fill; ++j) {
            std::int32_t k = j - lead;
            const bool inChain = k >= 0 && std::size_t(k) < chain.size();
            const std::size_t p = inChain ? std::size_t(chain[std::size_t(k)]) : 0;
            o[j] = inChain ? residual[p] : 0.0;
            const std::int32_t by = inChain && claimed[p] && owner[p] >= 0
                                        ? takenFits[std::size_t(owner[p])].charge
                                        : 0;
            othersHold[j] = by > 0 && by % z != 0 && z % by != 0 ? height[p] : 0.0;
        }
        // Averagine first; the sulfur variants only where it fits poorly.
        double leadBest = -1;
        for (int variant = 0; variant <= AveragineTable::kSulfurVariants; ++variant) {
        if (variant > 0 && (leadBest >= kGoodEnough || leadBest < kWorthVariants)) break;
        const AveragineTable::Entry& e = variant == 0 ? averagine : table->at(mass, variant);
        std::int32_t len = e.length;
        if (len < lead + 2) len = lead + 2;
        if (len > fill) len = fill;
        std::int32_t observed = 0;
        for (std::int32_t j = 0; j < len; ++j) observed += o[j] > 0;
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
                // A peak that others took whole is no evidence against this
                // one up to its height: what they took of it is uncertain.
                double x = (sharedBits >> j & 1u) ? share : v[j];
                // On a peak that another charge holds, anything from what is
                // left of it to all of it may be this one's share.
                if (!(sharedBits >> j & 1u) && othersHold[j] > 0) x = std::min(std::max(share, v[j]), othersHold[j]);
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

        // A second distribution whose peaks fall on this one's: of the same
        // charge starting `k` isotope steps later (k > 0) or earlier, or of
        // twice or half the charge. Both are fitted at once; this one keeps
        // what the other does not explain.
        double own[AveragineTable::kIsotopes];
        double other[AveragineTable::kIsotopes];
        const double single = score;
        // Peaks below this one's first that the second distribution has too
        // (one that starts earlier): their height and its model there.
        double belowO[2] = {}, belowB[2] = {};
        std::int32_t belowCount = 0;
        std::int32_t earlierSteps = 0;
        double earlierScale = 0;
        const AveragineTable::Entry* earlierEntry = nullptr;
        // This one's sums, the same for every second distribution: made at
        // the first.
        double aa = 0, oa = 0;
        bool summed = false;
        auto tryPair = [&](bool earlier, std::int32_t steps, const AveragineTable::Entry* b) {
            if (!summed) {
                for (std::int32_t j = 0; j < len; ++j) {
                    const double aj = e.relative[j];
                    aa += aj * aj;
                    oa += o[j] * aj;
                }
                summed = true;
            }
            double ab = 0, bb = 0, ob = 0;
            for (std::int32_t j = 0; j < belowCount; ++j) {
                bb += belowB[j] * belowB[j];
                ob += belowO[j] * belowB[j];
            }
            for (std::int32_t j = 0; j < len; ++j) {
                const double aj = e.relative[j], bj = other[j];
                ab += aj * bj;
                bb += bj * bj;
                ob += o[j] * bj;
            }
            double det = aa * bb - ab * ab;
            if (bb <= 0 || det <= aa * bb * 1e-3) return;
            double sa = (oa * bb - ob * ab) / det;
            double sb = (ob * aa - oa * ab) / det;
            if (sa <= 0 || sb <= 0) return;
            double total = 0, kept = 0;
            for (std::int32_t j = 0; j < len; ++j) {
                own[j] = std::max(0.0, o[j] - sb * other[j]);
                total += o[j];
                kept += own[j];
            }
            if (kept < kMinOwnShare * total) return;
            double ex = 0;
            double sc = judge(own, sa, 0, ex);
            // One that starts earlier explains a peak this one cannot: the
            // pair needs only to fit this one's peaks about as well.
            const bool better = earlier ? sc >= single - kEarlierMisfit && sc >= options.minScore
                                        : 1 - sc < kPairMisfit * (1 - single);
            if (better && (sc > score || earlier)) {
                score = sc;
                scale = sa;
                explained = ex;
                earlierSteps = earlier ? steps : 0;
                earlierScale = sb;
                earlierEntry = b;
            }
        };
        // One that started earlier must show a peak just before this one;
        // it is tried even where this one fits well alone, so that this one
        // does not take that one's share of its peaks.
        const bool earlierSeen = before >= 0 && residual[std::size_t(before)] > 0 && lead == 0 && variant == 0;
        if (earlierSeen) {
            const std::int32_t below2 = prev[slot + std::size_t(before)];
            for (std::int32_t k = -1; k >= -2; --k) {
                if (k == -2 && (below2 < 0 || residual[std::size_t(below2)] <= 0)) break;
                double otherMass = mass + k * kCarbon13Step;
                if (otherMass <= 0) continue;
                const AveragineTable::Entry& b = table->at(otherMass);
                belowCount = -k;
                belowO[0] = residual[std::size_t(k == -1 ? before : below2)];
                belowB[0] = b.relative[0];
                belowO[1] = k == -2 ? residual[std::size_t(before)] : 0.0;
                belowB[1] = k == -2 ? double(b.relative[1]) : 0.0;
                for (std::int32_t j = 0; j < len; ++j) {
                    std::int32_t i = j - k;
                    other[j] = i < b.length ? double(b.relative[i]) : 0.0;
                }
                tryPair(true, -k, &b);
            }
            belowCount = 0;
        }
        if (single < kGoodEnough && variant == 0) {
            for (std::int32_t k = 1; k <= 3; ++k) {
                double otherMass = mass + k * kCarbon13Step;
                const AveragineTable::Entry& b = table->at(otherMass);
                for (std::int32_t j = 0; j < len; ++j) {
                    std::int32_t i = j - k;
                    other[j] = (i >= 0 && i < b.length) ? double(b.relative[i]) : 0.0;
                }
                tryPair(false, 0, nullptr);
            }
            // Twice the charge: its peak 2j + d falls on this one's peak j
            // (d = 1: it starts half a step lower, -1: half a step higher).
            if (2 * z <= options.maxCharge) {
                for (std::int32_t d = -1; d <= 1; ++d) {
                    const AveragineTable::Entry& b = table->at(2 * mass - d * kCarbon13Step);
                    for (std::int32_t j = 0; j < len; ++j) {
                        std::int32_t i = 2 * j + d;
                        other[j] = i >= 0 && i < b.length ? double(b.relative[i]) : 0.0;
                    }
                    tryPair(false, 0, nullptr);
                }
            }
            // Half the charge: its peak i falls on this one's peak 2i + d
            // (d = -1: it starts a step lower).
            if (z % 2 == 0 && z / 2 >= options.minCharge) {
                for (std::int32_t d = -1; d <= 1; ++d) {
                    const AveragineTable::Entry& b = table->at(mass / 2 + d * kCarbon13Step / 2);
                    for (std::int32_t j = 0; j < len; ++j) {
                        std::int32_t i = (j - d) / 2;
                        other[j] = (j >= d && (j - d) % 2 == 0 && i < b.length) ? double(b.relative[i]) : 0.0;
                    }
                    tryPair(false, 0, nullptr);
                }
            }
        }
        if (score < 0) continue;
        leadBest = std::max(leadBest, score);
        if (lead == 0) baseScore = std::max(baseScore, score);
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
            best.earlierSteps = earlierSteps;
            best.earlierScale = earlierScale;
            best.earlierEntry = earlierEntry;
        }
        }
    }
    // A free peak one step below that is large next to this fit's first peak
    // says the first peak is not the monoisotopic one, unless another
    // distribution takes that peak first.
    if (best.ok && best.lead == 0 && before >= 0 && !claimed[std::size_t(before)] &&
        residual[std::size_t(before)] > kBelowShare * best.scale * best.entry->relative[0]) {
        best.belowBlocked = true;
        blocked = true;
    }
    best.blocked = blocked;
    if (best.ok && sharedWith >= 0 && !explainsMore(best, sharedWith, almostWhole, jointLimit)) best.ok = false;
    return best;
}

// Whether a distribution of twice or three times the charge of `c` fits the
// peaks from its first one or from the peak one step of that charge below it,
// or one of a multiple of its charge already took its first peak (a chain over
// every other peak of that one would take up that one's shape error).
bool IsotopeFinder::higherChargeFits(const Candidate& c) {
    const std::size_t n = mz.size();
    const std::int32_t holder = owner[std::size_t(c.first)];
    if (claimed[std::size_t(c.first)] && holder >= 0) {
        const std::int32_t other = takenFits[std::size_t(holder)].charge;
        if (other != c.charge && other % c.charge == 0) return true;
    }
    for (std::int32_t m = 2; m <= 3; ++m) {
        const std::int32_t zz = c.charge * m;
        if (zz > options.maxCharge) break;
        const std::size_t slot = std::size_t(zz - options.minCharge) * n;
        const std::int32_t below = prev[slot + std::size_t(c.first)];
        for (std::int32_t first : {c.first, below}) {
            if (first < 0) continue;
            const Fit f = fit({zz, first, kMaxDeferrals});
            if (f.ok) return true;
        }
    }
    return false;
}

// Whether a distribution of another charge than `z` that starts on `peak`
// fits and is not blocked: the free peak below a chain is then the first of
// that one rather than the monoisotopic peak of one of the chain's charge.
bool IsotopeFinder::otherChargeStarts(std::int32_t peak, std::int32_t z) {
    for (std::int32_t zz = options.minCharge; zz <= options.maxCharge; ++zz) {
        if (zz == z) continue;
        const Fit f = fit({zz, peak, kMaxDeferrals});
        if (f.ok && !f.blocked) return true;
    }
    return false;
}

// Least squares over the peaks of the taken fit and of `f` (whose chain is in
// `chain`), their whole heights: true when the pair leaves at most
// `limit` of the squared residual that the taken fit leaves alone
// (and, `almostWhole`, `f` is at least kJointScale of the taken one).
bool IsotopeFinder::explainsMore(const Fit& f, std::int32_t takenId, bool almostWhole, double limit) const {
    const TakenFit& t = takenFits[std::size_t(takenId)];
    const AveragineTable::Entry& a = *t.entry;
    const AveragineTable::Entry& b = *f.entry;
    double aa = 0, ab = 0, bb = 0, ha = 0, hb = 0, hh = 0;
    auto add = [&](std::int32_t p, double am, double bm) {
        double h = height[std::size_t(p)];
        aa += am * am;
        ab += am * bm;
        bb += bm * bm;
        ha += h * am;
        hb += h * bm;
        hh += h * h;
    };
    const std::int32_t bCount = std::min<std::int32_t>(std::int32_t(chain.size()), b.length - f.lead);
    std::int32_t i = t.from, k = 0;
    while (i < t.to || k < bCount) {
        const std::int32_t pa = i < t.to ? takenPeaks[std::size_t(i)].first : INT32_MAX;
        const std::int32_t pb = k < bCount ? chain[std::size_t(k)] : INT32_MAX;
        if (pa == pb) {
            add(pa, a.relative[takenPeaks[std::size_t(i)].second], b.relative[k + f.lead]);
            ++i;
            ++k;
        } else if (pa < pb) {
            add(pa, a.relative[takenPeaks[std::size_t(i)].second], 0);
            ++i;
        } else {
            add(pb, 0, b.relative[k + f.lead]);
            ++k;
        }
    }
    if (aa <= 0 || bb <= 0) return false;
    const double alone = hh - ha * ha / aa;
    const double det = aa * bb - ab * ab;
    if (det <= aa * bb * 1e-3) return false;
    const double sa = (ha * bb - hb * ab) / det, sb = (hb * aa - ha * ab) / det;
    if (sa <= 0 || sb <= 0 || (almostWhole && sb < kJointScale * sa)) return false;
    const double pair = hh - sa * ha - sb * hb;
    return pair <= limit * alone;
}

void IsotopeFinder::take(std::int32_t z, const AveragineTable::Entry& e, double scale, std::int32_t lead, double score,
                         std::vector<FoundDistribution>& out) {
    const double tolerance = options.ppm * 1e-6;
    double wsum = 0, msum = 0, top = -1;
    FoundDistribution d;
    d.charge = z;
    d.peaks = 0;
    d.lowMz = 1e300;
    d.highMz = 0;
    for (const auto& [peak, j] : members) {
        const std::size_t p = std::size_t(peak);
        double o = residual[p];
        if (o <= 0) continue;
        double share = scale * e.relative[j];
        double w = std::min(o, share);
        wsum += w;
        msum += w * (mz[p] - e.offset[j] / float(z));
        if (w > top) {
            top = w;
            d.baseMz = mz[p];
        }
        d.lowMz = std::min(d.lowMz, mz[p]);
        d.highMz = std::max(d.highMz, mz[p]);
        ++d.peaks;
    }
    if (wsum <= 0) return;
    d.monoMass = (msum / wsum - kProtonMass) * z;
    d.intensity = wsum;
    d.monoSeen = lead == 0;
    d.score = score;
    // One of the same charge and mass is reported once.
    const double near = d.monoMass * 2 * tolerance;
    auto at = std::lower_bound(reported.begin(), reported.end(), std::make_pair(d.monoMass - near, INT32_MIN));
    bool duplicate = false;
    for (auto k = at; k != reported.end() && k->first <= d.monoMass + near; ++k)
        if (k->second == z && std::fabs(k->first - d.monoMass) <= near) duplicate = true;
    const std::int32_t takenId = std::int32_t(takenFits.size());
    takenFits.push_back({z, lead, scale, &e, std::int32_t(takenPeaks.size()), 0});
    for (const auto& [peak, j] : members) {
        const std::size_t p = std::size_t(peak);
        if (residual[p] <= 0) continue;
        const double share = scale * e.relative[j];
        takenPeaks.emplace_back(peak, j);
        if (share > ownerShare[p]) {
            ownerShare[p] = share;
            owner[p] = takenId;
        }
        double left = residual[p] - share;
        // What is left stays for a distribution that shares the peak, but
        // none may start on a peak taken almost whole.
        residual[p] = left > kLeftFloor * detection ? left : 0.0;
        claimed[p] = 1;
    }
    takenFits.back().to = std::int32_t(takenPeaks.size());
    taken.emplace_back(d.lowMz, d.highMz);
    if (!duplicate) {
        out.push_back(d);
        reportedFit.push_back(takenId);
        reported.insert(std::upper_bound(reported.begin(), reported.end(), std::make_pair(d.monoMass, z)),
                        std::make_pair(d.monoMass, z));
    }
}

// A small distribution of the same charge one or two isotope steps above a
// large one, with no peak above the large one's, is what the large one's
// model left on its own peaks: it is dropped.
// The highest m/z where `e` has a peak: its highest observed one, or the last
// of its model's isotope peaks whose share of it stays above the detection
// level (the faint tail past the model's length that it was not fitted to).
double IsotopeFinder::echoReach(const FoundDistribution& e) const {
    const AveragineTable::Entry& m = table->at(e.monoMass);
    double sum = 0;
    for (std::int32_t j = 0; j < m.length; ++j) sum += m.relative[j];
    const double scale = e.intensity / sum;
    std::int32_t last = m.apex;
    while (last + 1 < std::int32_t(AveragineTable::kIsotopes) && scale * m.relative[last + 1] > detection) ++last;
    return std::max(e.highMz, (e.monoMass + m.offset[last]) / e.charge + kProtonMass);
}

void IsotopeFinder::dropEchoes(std::size_t start, std::vector<FoundDistribution>& out) {
    const std::size_t count = out.size() - start;
    if (count < 2) return;
    byMass.resize(count);
    for (std::size_t i = 0; i < count; ++i) byMass[i] = std::int32_t(start + i);
    std::sort(byMass.begin(), byMass.end(), [&](std::int32_t a, std::int32_t b) {
        return out[std::size_t(a)].monoMass < out[std::size_t(b)].monoMass;
    });
    echo.assign(count, 0);
    const double tolerance = options.ppm * 1e-6;
    for (std::size_t i = 0; i < count; ++i) {
        const FoundDistribution& d = out[std::size_t(byMass[i])];
        if (!d.monoSeen) continue;
        for (std::size_t k = i; k-- > 0;) {
            const FoundDistribution& e = out[std::size_t(byMass[k])];
            const double gap = d.monoMass - e.monoMass;
            if (gap > 2.5) break;
            if (e.charge != d.charge || d.intensity >= kEchoShare * e.intensity) continue;
            if (d.highMz > echoReach(e) + 0.5 * kCarbon13Step / d.charge) continue;
            const double near = d.monoMass * 2 * tolerance + 0.004;
            if (std::fabs(gap - kCarbon13Step) <= near || std::fabs(gap - 2 * kCarbon13Step) <= near) {
                echo[std::size_t(byMass[i]) - start] = 1;
                break;
            }
        }
    }
    std::size_t w = start;
    for (std::size_t i = start; i < out.size(); ++i)
        if (!echo[i - start]) out[w++] = out[i];
    out.resize(w);
}

// Candidates whose chain is long enough for fit() to accept it, among the
// peaks that have a link.
void IsotopeFinder::addCandidates(const std::size_t* linkedCount) {
    const std::size_t n = mz.size();
    candidates.clear();
    for (std::int32_t z = options.minCharge; z <= options.maxCharge; ++z) {
        const std::size_t slot = std::size_t(z - options.minCharge) * n;
        for (std::size_t e = 0; e < linkedCount[z - options.minCharge]; ++e) {
            const std::size_t i = std::size_t(linked[slot + e]);
            std::int32_t length = 1;
            bool strong = height[i] > kShortStrength * detection;
            for (std::int32_t k = next[slot + i]; k >= 0 && length < options.minPeaks; k = next[slot + std::size_t(k)]) {
                ++length;
                strong = strong && height[std::size_t(k)] > kShortStrength * detection;
            }
            if (length < options.minPeaks && !(length == options.minPeaks - 1 && z >= 2 && strong)) continue;
            candidates.push_back({z, std::int32_t(i), 0});
        }
    }
}

// Lazy greedy. A candidate enters the queue with an upper bound of what it
// can explain and is fitted when it comes to the top; its fit stays good
// until a taken distribution touches its m/z range. A fit that is still the
// largest is taken, any other goes back with its true rank.
void IsotopeFinder::takeGreedily(std::vector<FoundDistribution>& out) {
    const std::size_t n = mz.size();
    heap.clear();
    taken.clear();
    fits.resize(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::size_t slot = std::size_t(candidates[c].charge - options.minCharge) * n;
        double bound = 0;
        std::int32_t k = candidates[c].first;
        for (std::int32_t m = 0; m < kBoundPeaks && k >= 0; ++m, k = next[slot + std::size_t(k)])
            bound += residual[std::size_t(k)];
        heap.push_back({bound, std::int32_t(c), -1});
    }
    std::make_heap(heap.begin(), heap.end());
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        Pending popped = heap.back();
        heap.pop_back();
        const std::int32_t id = popped.id;
        Candidate& c = candidates[std::size_t(id)];
        StoredFit& stored = fits[std::size_t(id)];
        bool fresh = popped.stamp >= 0;
        for (std::size_t t = fresh ? std::size_t(popped.stamp) : taken.size(); t < taken.size(); ++t)
            if (taken[t].first <= stored.high && taken[t].second >= stored.low) {
                fresh = false;
                break;
            }
        Fit f;
        if (fresh) {
            f = stored.fit;
            buildChain(c);
        } else {
            f = fit(c);
            if (!f.ok) continue;
            double rank = rankOf(f.explained, f.score);
            if (f.blocked && c.deferrals < kMaxDeferrals) {
                // Later, when the higher charge may have taken its peaks.
                ++c.deferrals;
                heap.push_back({rank * kDeferral, id, -1});
                std::push_heap(heap.begin(), heap.end());
                continue;
            }
            if (f.blocked) {
                // Still blocked when its turns are used up: taken where it
                // fits very well and no higher charge fits its peaks (its
                // peaks between are another distribution's); a large free
                // peak below it stays a veto.
                if (f.belowBlocked || f.score < kReleaseScore || higherChargeFits(c)) continue;
                buildChain(c);
            }
            if (!heap.empty() && rank < heap.front().rank) {
                stored.fit = f;
                stored.low = mz[std::size_t(c.first)] - (kMaxLead + 1.2) / c.charge;
                stored.high = mz[std::size_t(chain.back())] + 0.01;
                heap.push_back({rank, id, std::int32_t(taken.size())});
                std::push_heap(heap.begin(), heap.end());
                continue;
            }
        }
        // The chain of the fit is still in `chain`.
        const AveragineTable::Entry& e = *f.entry;
        const std::int32_t z = c.charge;
        const std::size_t slot = std::size_t(z - options.minCharge) * n;
        std::int32_t len = std::min<std::int32_t>(std::max(e.length, f.lead + 2), std::int32_t(chain.size()) + f.lead);
        members.clear();
        for (std::int32_t j = f.lead; j < len; ++j) members.emplace_back(chain[std::size_t(j - f.lead)], j);
        take(z, e, f.scale, f.lead, f.score, out);
        if (f.earlierSteps > 0) {
            // The one below, fitted with it: its own peaks below and its share
            // of this one's, where it is large enough to be seen.
            const AveragineTable::Entry& b = *f.earlierEntry;
            members.clear();
            std::int32_t below[2] = {-1, -1};
            std::int32_t p = c.first;
            for (std::int32_t m = 0; m < f.earlierSteps && p >= 0; ++m) {
                p = prev[slot + std::size_t(p)];
                below[f.earlierSteps - 1 - m] = p;
            }
            std::int32_t seen = 0;
            bool good = below[0] >= 0;
            for (std::int32_t j = 0; good && j < b.length; ++j) {
                std::int32_t i = j - f.earlierSteps;
                std::int32_t peak = i < 0 ? below[j] : (i < std::int32_t(chain.size()) ? chain[std::size_t(i)] : -1);
                if (peak < 0) break;
                const double share = f.earlierScale * b.relative[j];
                if (share <= detection) {
                    if (i < 0) good = false;
                    break;
                }
                if (i < 0 && !(residual[std::size_t(peak)] > kEarlierFit * share && residual[std::size_t(peak)] * kEarlierFit < share))
                    good = false;
                members.emplace_back(peak, j);
                ++seen;
            }
            // Not where its first peak starts one of another charge that fits.
            if (good && seen >= options.minPeaks && !otherChargeStarts(below[0], z))
                take(z, b, f.earlierScale, 0, f.score, out);
        }
    }
}

void IsotopeFinder::find(const std::vector<PeakPoint>& peaks, std::vector<FoundDistribution>& out) {
    const std::size_t start = out.size();
    mz.clear();
    height.clear();
    bool sorted = true;
    for (const PeakPoint& p : peaks) {
        if (!(p.intensity > options.noise) || !std::isfinite(p.intensity) || !(p.mz > 0 && p.mz < kMaxPeakMz))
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
    if (n < 2 || options.minCharge < 1 || options.maxCharge > kMaxCharge || options.maxCharge < options.minCharge)
        return;
    residual.assign(height.begin(), height.end());
    claimed.assign(n, 0);
    owner.assign(n, -1);
    ownerShare.assign(n, 0.0);
    takenFits.clear();
    reported.clear();
    takenPeaks.clear();
    reportedFit.clear();

    // The detection level: peaks predicted below it may be missing.
    scratch.assign(height.begin(), height.end());
    std::size_t q = n / 20;
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(q), scratch.end());
    detection = std::max(options.noise, scratch[q]);

    const std::int32_t charges = options.maxCharge - options.minCharge + 1;
    next.resize(std::size_t(charges) * n);
    prev.resize(std::size_t(charges) * n);
    linked.resize(std::size_t(charges) * n);
    linkIsotopeSteps(mz.data(), height.data(), n, options.minCharge, options.maxCharge, options.ppm, next.data(),
                     prev.data(), linked.data(), linkedCounts);
    addCandidates(linkedCounts);
    takeGreedily(out);
    settle(start, out);
    dropEchoes(start, out);
    selectJointly(start, out);
    std::stable_sort(out.begin() + std::ptrdiff_t(start), out.end(),
                     [](const FoundDistribution& a, const FoundDistribution& b) { return a.baseMz < b.baseMz; });
}
