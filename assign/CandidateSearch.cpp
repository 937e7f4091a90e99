// Which persistent peptides an MS/MS spectrum may come from, and the charge
// states that it gets from them.
//
// Two m/z tests, each followed by the retention-time test:
// - exact: the peptide's base isotope peak within exactPpm of the precursor
//   m/z, looked up through mzLookup (peptides whose base peak m/z lies from
//   round(P) - 1 to the first one at round(P) + 1 or above);
// - wide (unless exactMatch): the precursor m/z in the open window from the
//   peptide's monoisotopic m/z M - 0.05 to M + W(z); a window that ends
//   above P starts at most W + 0.05 <= 3.15 below it.
// Instead of a pass over the peptides of an m/z range, a spectrum looks in
// the retention-time bin of its time, where only the peptides whose elution
// window touches the bin are kept, sorted by m/z.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "base/FixedFormat.h"

namespace {

constexpr int kLookupMax = 8000;  // mzLookup covers whole m/z values 0 to 8000
// Below the largest window extent (3.15) with room for rounding.
constexpr double kWideReach = 3.2;
// A peptide whose elution window touches more bins than this goes to the
// group that every spectrum looks at, so that the bins hold a few entries
// per peptide.
constexpr std::size_t kBinsPerPeptideMax = 8;
// At most this many bins, and no more than one per peptide.
constexpr std::size_t kTimeBinsMax = std::size_t(1) << 20;

// Extent of the wide window above the monoisotopic m/z (charge >= 1): over
// the first isotope peaks, whole-number division for charge 3 and above.
double windowAbove(std::int32_t charge) {
    if (charge == 1) return 3.1;
    if (charge == 2) return 2.1;
    return double(4 / charge) + 0.05;
}

bool inRetentionWindow(float first, float last, float t) {
    return double(first) - rtWindow < double(t) && double(last) + rtWindow > double(t);
}

// A whole m/z value (as a double) clamped to the lookup entries; NaN gives 0.
int lookupEntry(double v) {
    if (!(v > 0)) return 0;
    if (v > kLookupMax) return kLookupMax;
    return int(v);
}

}  // namespace

// Sorts the keys with their positions, then moves the records along the
// cycles of that permutation, in place: the records are large, and a sorted
// copy would hold them twice at the phase's peak of memory. The order is
// that of a stable sort of the records.
void PrecursorMatcher::sortPeptides() {
    struct Key {
        double basePeakMz;
        std::size_t at;
    };
    std::vector<Key> keys(peptides.size());
    for (std::size_t i = 0; i < peptides.size(); ++i) keys[i] = {peptides[i].basePeakMz, i};
    // By basePeakMz; NaN keys form one class after all numbers.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (std::isnan(a.basePeakMz)) return false;
        if (std::isnan(b.basePeakMz)) return true;
        return a.basePeakMz < b.basePeakMz;
    });
    // Place i takes the record at keys[i].at; a place whose record has come
    // is marked by at == i.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].at == i) continue;
        PersistentPeptide held = std::move(peptides[i]);
        std::size_t to = i;
        for (std::size_t from = keys[to].at; from != i; from = keys[to].at) {
            peptides[to] = std::move(peptides[from]);
            keys[to].at = to;
            to = from;
        }
        peptides[to] = std::move(held);
        keys[to].at = to;
    }
}

void PrecursorMatcher::buildMzLookup() {
    mzLookup.clear();
    candidateInfo.clear();
    timeBinsBuilt = false;
    if (peptides.empty()) return;

    std::size_t n = peptides.size();
    mzLookup.resize(kLookupMax + 1);
    std::size_t a = 0;
    for (int mz = 0; mz <= kLookupMax; ++mz) {
        while (peptides[a].basePeakMz < mz && a < n - 1) ++a;
        mzLookup[std::size_t(mz)] = std::int32_t(a);
    }
    exactOrdered = n;
    while (exactOrdered > 0 && std::isnan(peptides[exactOrdered - 1].basePeakMz)) --exactOrdered;

    candidateInfo.reserve(n);
    for (const PersistentPeptide& p : peptides) {
        const double mh = p.monoMass + kProtonMass;
        std::uint64_t digits;
        const bool sure = fixedformat::scaledRounded(mh, 2, digits);
        candidateInfo.push_back({sure ? digits << 1 | (std::signbit(mh) ? 1u : 0u) : kNoMassKey, p.monoMass,
                                 p.firstRetentionTime, p.lastRetentionTime, p.apexIntensity, p.apexRetentionTime,
                                 p.intensitySum, p.charge});
    }
    buildTimeBins();
}

// A peptide passes the retention-time test at T only when first - rtWindow
// < T < last + rtWindow. Those bounds and T go to their bins by the same
// rounding steps, none of which decreases, so the bin of a T that passes
// lies between the bins of the bounds: the peptide is put in all of them.
// Bounds that are NaN or in the wrong order never pass. The bin width is
// half the typical elution window, which keeps most peptides in 2 or 3 bins.
void PrecursorMatcher::buildTimeBins() {
    timeBinsBuilt = true;
    binnedWindow = rtWindow;
    exactBinned.clear();
    wideBinned.clear();
    exactBinStart.clear();
    wideBinStart.clear();
    const std::size_t n = candidateInfo.size();
    auto lowOf = [&](std::size_t i) { return double(candidateInfo[i].firstRetentionTime) - rtWindow; };
    auto highOf = [&](std::size_t i) { return double(candidateInfo[i].lastRetentionTime) + rtWindow; };

    double width = 0, lowest = INFINITY, highest = -INFINITY;
    {
        std::vector<double> widths;
        widths.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double low = lowOf(i), high = highOf(i);
            if (!(low < high) || !std::isfinite(low) || !std::isfinite(high)) continue;
            widths.push_back(high - low);
            lowest = std::min(lowest, low);
            highest = std::max(highest, high);
        }
        if (!widths.empty()) {
            auto middle = widths.begin() + std::ptrdiff_t(widths.size() / 2);
            std::nth_element(widths.begin(), middle, widths.end());
            const double bins = double(std::clamp<std::size_t>(n, 1, kTimeBinsMax));
            width = std::max(*middle / 2, (highest - lowest) / bins);
        }
    }
    if (!(width > 0) || !std::isfinite(width)) {
        width = 1;
        lowest = 0;
        highest = 0;
    }
    timeBinOrigin = lowest;
    timeBinWidth = width;
    timeBins = 1;
    const double span = std::floor((highest - lowest) / width);
    if (span > 0) timeBins = std::size_t(std::min(span, double(kTimeBinsMax - 1))) + 1;

    // Bins [first, last] of each peptide (at most kTimeBinsMax + 1 of them);
    // first > last: in no bin.
    struct Range {
        std::uint32_t first, last;
    };
    std::vector<Range> ranges(n);
    const std::size_t others = timeBins;
    for (std::size_t i = 0; i < n; ++i) {
        const double low = lowOf(i), high = highOf(i);
        Range& r = ranges[i];
        if (!(low < high) || candidateInfo[i].charge < 1) {
            r = {1, 0};
            continue;
        }
        const std::size_t first = timeBinOf(low), last = timeBinOf(high);
        r = last - first >= kBinsPerPeptideMax ? Range{std::uint32_t(others), std::uint32_t(others)}
                                               : Range{std::uint32_t(first), std::uint32_t(last)};
    }
    // Each key list counted into its groups, then filled in index order;
    // takes(i) tells whether peptide i takes part in the test, keyOf(i) makes
    // its key.
    auto fill = [&](auto& keys, std::vector<std::size_t>& start, auto takes, auto keyOf) {
        start.assign(others + 2, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (ranges[i].first > ranges[i].last || !takes(i)) continue;
            for (std::size_t g = ranges[i].first; g <= ranges[i].last; ++g) ++start[g + 1];
        }
        for (std::size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        keys.resize(start.back());
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (ranges[i].first > ranges[i].last || !takes(i)) continue;
            const auto key = keyOf(i);
            for (std::size_t g = ranges[i].first; g <= ranges[i].last; ++g) keys[at[g]++] = key;
        }
    };
    // The exact keys come in base peak m/z order already (NaN ones left out).
    fill(exactBinned, exactBinStart, [&](std::size_t i) { return i < exactOrdered; },
         [&](std::size_t i) { return ExactKey{peptides[i].basePeakMz, std::int32_t(i)}; });
    // A NaN or infinite monoisotopic m/z never lies below and above a finite
    // P: such peptides get no wide key.
    auto monoMzOf = [&](std::size_t i) {
        const CandidateInfo& c = candidateInfo[i];
        return (c.monoMass + c.charge * kProtonMass) / c.charge;
    };
    fill(wideBinned, wideBinStart, [&](std::size_t i) { return std::isfinite(monoMzOf(i)); },
         [&](std::size_t i) {
             const double mz = monoMzOf(i);
             return WideKey{mz - 0.05, mz + windowAbove(candidateInfo[i].charge), std::int32_t(i)};
         });
    for (std::size_t g = 0; g + 1 < wideBinStart.size(); ++g)
        std::sort(wideBinned.begin() + std::ptrdiff_t(wideBinStart[g]),
                  wideBinned.begin() + std::ptrdiff_t(wideBinStart[g + 1]),
                  [](const WideKey& x, const WideKey& y) { return x.lowEdge < y.lowEdge; });
}

void PrecursorMatcher::findCandidates(const ScanSpectrum& spectrum) {
    candidates.clear();
    if (mzLookup.size() != std::size_t(kLookupMax) + 1 || candidateInfo.size() != peptides.size()) return;
    const double p = spectrum.precursorMz;
    const float t = spectrum.retentionTime;
    if (std::isnan(t)) return;  // no retention time passes
    if (!timeBinsBuilt || !(rtWindow == binnedWindow || (std::isnan(rtWindow) && std::isnan(binnedWindow))))
        buildTimeBins();
    const std::size_t bin = timeBinOf(double(t)), others = timeBins;

    double whole = std::trunc(p + 0.5);
    const std::int32_t from = mzLookup[std::size_t(lookupEntry(whole - 1))];
    const std::int32_t to = mzLookup[std::size_t(lookupEntry(whole + 1))];
    const std::int32_t end = std::int32_t(std::min(std::size_t(to) + 1, exactOrdered));
    // The error |(b - P) / P * 1e6| does not increase as the base peak m/z b
    // comes closer to P from either side, each operation rounding
    // monotonically: in a group (ascending b, ascending index) the keys that
    // pass form one run around the first b >= P, and those of indices
    // [from, end) are the run's keys in that range.
    auto passes = [&](const ExactKey& k) { return std::fabs((k.basePeakMz - p) / p * 1e6) < exactPpm; };
    auto searchExact = [&](std::size_t group) {
        const ExactKey* first = exactBinned.data() + exactBinStart[group];
        const ExactKey* last = exactBinned.data() + exactBinStart[group + 1];
        const ExactKey* at = std::partition_point(first, last, [&](const ExactKey& k) { return k.basePeakMz < p; });
        const ExactKey* k = at;
        while (k > first && k[-1].index >= from && passes(k[-1])) --k;
        for (; k < last && (k < at || passes(*k)); ++k) {
            if (k->index >= end) {
                if (k >= at) break;  // the later ones lie further up
                continue;
            }
            if (k->index < from) continue;
            const CandidateInfo& c = candidateInfo[std::size_t(k->index)];
            if (inRetentionWindow(c.firstRetentionTime, c.lastRetentionTime, t)) candidates.push_back(k->index);
        }
    };
    searchExact(bin);
    std::size_t exactInBin = candidates.size();
    searchExact(others);
    if (exactInBin != 0 && exactInBin != candidates.size())
        std::inplace_merge(candidates.begin(), candidates.begin() + std::ptrdiff_t(exactInBin), candidates.end());

    if (exactMatch || !std::isfinite(p)) return;
    const std::size_t exactCount = candidates.size();
    const double reachBelow = p - kWideReach - 1e-6 * (1 + std::fabs(p));
    auto searchWide = [&](std::size_t group) {
        const WideKey* first = wideBinned.data() + wideBinStart[group];
        const WideKey* last = wideBinned.data() + wideBinStart[group + 1];
        for (const WideKey* k = std::partition_point(first, last, [&](const WideKey& x) { return x.lowEdge < reachBelow; });
             k != last && k->lowEdge < p; ++k)
            if (p < k->highEdge && inRetentionWindow(candidateInfo[std::size_t(k->index)].firstRetentionTime,
                                                     candidateInfo[std::size_t(k->index)].lastRetentionTime, t))
                candidates.push_back(k->index);
    };
    searchWide(bin);
    searchWide(others);
    if (candidates.size() - exactCount > 1)
        std::sort(candidates.begin() + std::ptrdiff_t(exactCount), candidates.end());
}

// Two candidates are duplicates when they share the charge and the text
// "%.2f" gives their (M+H)+. Where the fixed-point writer's common case
// rounds both masses surely, their scaled digits and signs stand for the texts.
void PrecursorMatcher::removeDuplicateCandidates() {
    if (candidates.size() < 2 || candidateInfo.size() != peptides.size()) return;
    auto duplicates = [&](std::int32_t x, std::int32_t y) {
        const CandidateInfo& a = candidateInfo[std::size_t(x)];
        const CandidateInfo& b = candidateInfo[std::size_t(y)];
        if (a.charge != b.charge) return false;
        if (a.massKey != kNoMassKey && b.massKey != kNoMassKey) return a.massKey == b.massKey;
        char ta[kFixedMax], tb[kFixedMax];
        char* ea = writeFixed(ta, a.monoMass + kProtonMass, 2);
        char* eb = writeFixed(tb, b.monoMass + kProtonMass, 2);
        return std::string_view(ta, std::size_t(ea - ta)) == std::string_view(tb, std::size_t(eb - tb));
    };
    // Each candidate in turn takes the brightest of its later duplicates (the
    // first of equals), which leave the list.
    std::size_t count = candidates.size();
    for (std::size_t o = 0; o + 1 < count; ++o) {
        std::size_t kept = o + 1;
        for (std::size_t q = o + 1; q < count; ++q) {
            if (duplicates(candidates[o], candidates[q])) {
                if (candidateInfo[std::size_t(candidates[q])].apexIntensity >
                    candidateInfo[std::size_t(candidates[o])].apexIntensity)
                    candidates[o] = candidates[q];
            } else {
                candidates[kept++] = candidates[q];
            }
        }
        count = kept;
    }
    candidates.resize(count);
}

void PrecursorMatcher::assignChargeStates(ScanSpectrum& spectrum, bool mgfOutput) {
    removeDuplicateCandidates();
    spectrum.chargeStates.clear();  // those read with the spectrum; its EZ entries stay
    for (std::int32_t index : candidates) {
        const CandidateInfo& p = candidateInfo[std::size_t(index)];
        if (mgfOutput) {
            spectrum.addChargeState(p.charge, (p.monoMass + p.charge * kProtonMass) / p.charge);
        } else {
            double mh = p.monoMass + kProtonMass;
            spectrum.addChargeState(p.charge, mh);
            spectrum.addExtChargeState(p.charge, mh, p.apexRetentionTime, p.intensitySum);
        }
    }
}
