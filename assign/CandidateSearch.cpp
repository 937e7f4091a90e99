// Which persistent peptides an MS/MS spectrum may come from, and the charge
// states that it gets from them.
//
// Two m/z tests, each followed by the retention-time test:
// - exact: the peptide's base isotope peak within exactPpm of the precursor
//   m/z, looked up through mzLookup (peptides whose base peak m/z lies from
//   round(P) - 1 to the first one at round(P) + 1 or above);
// - wide (unless exactMatch): the precursor m/z in the open window from the
//   peptide's monoisotopic m/z M - 0.05 to M + W(z). Instead of a pass over
//   all peptides per spectrum, the windows are binned by the peptide's first
//   retention time and sorted by their low edge within a bin; a window that
//   ends above P starts at most W + 0.05 <= 3.15 below it.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "base/FixedFormat.h"

namespace {

constexpr int kLookupMax = 8000;  // mzLookup covers whole m/z values 0 to 8000
// Below the largest window extent (3.15) with room for rounding.
constexpr double kWideReach = 3.2;
// At most this many retention-time bins of wide keys.
constexpr double kWideBinsMax = 65536;
// m/z width of the cells of the wide keys' directory.
constexpr double kCellWidth = 1.0;

// Extent of the wide window above the monoisotopic m/z (charge >= 1): over
// the first isotope peaks, whole-number division for charge 3 and above.
double windowAbove(std::int32_t charge) {
    if (charge == 1) return 3.1;
    if (charge == 2) return 2.1;
    return double(4 / charge) + 0.05;
}

double monoisotopicMz(const PersistentPeptide& p) { return (p.monoMass + p.charge * kProtonMass) / p.charge; }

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

// Sorts the keys with their positions, then moves the records once: the
// records are large, and the order is that of a stable sort of the records.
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
    std::vector<PersistentPeptide> sorted;
    sorted.reserve(peptides.size());
    for (const Key& k : keys) sorted.push_back(std::move(peptides[k.at]));
    peptides = std::move(sorted);
}

void PrecursorMatcher::buildMzLookup() {
    mzLookup.clear();
    exactKeys.clear();
    wideKeys.clear();
    if (peptides.empty()) return;

    std::size_t n = peptides.size();
    mzLookup.resize(kLookupMax + 1);
    std::size_t a = 0;
    for (int mz = 0; mz <= kLookupMax; ++mz) {
        while (peptides[a].basePeakMz < mz && a < n - 1) ++a;
        mzLookup[std::size_t(mz)] = std::int32_t(a);
    }

    exactKeys.reserve(n);
    for (const PersistentPeptide& p : peptides)
        exactKeys.push_back({p.basePeakMz, p.firstRetentionTime, p.lastRetentionTime, p.charge});
    exactOrdered = n;
    while (exactOrdered > 0 && std::isnan(exactKeys[exactOrdered - 1].basePeakMz)) --exactOrdered;

    // A NaN or infinite monoisotopic m/z never lies below and above a finite P.
    std::vector<WideKey> keys;
    for (std::size_t i = 0; i < n; ++i) {
        const PersistentPeptide& p = peptides[i];
        if (p.charge < 1) continue;
        double mz = monoisotopicMz(p);
        if (!std::isfinite(mz)) continue;
        keys.push_back({mz - 0.05, mz + windowAbove(p.charge), p.firstRetentionTime, p.lastRetentionTime,
                        std::int32_t(i)});
    }
    groupWideKeys(keys);
}

// Bins the wide keys by firstRetentionTime. A key passes the retention-time
// test at T only when first - rtWindow < T < last + rtWindow; with
// last - first <= wideSpanLimit that puts first in (T - rtWindow -
// wideSpanLimit, T + rtWindow), so a search looks at the bins of that range
// (plus one on each side for rounding) and at the group of the others.
void PrecursorMatcher::groupWideKeys(std::vector<WideKey>& keys) {
    auto binnable = [](const WideKey& k) {
        return std::isfinite(k.firstRetentionTime) && std::isfinite(k.lastRetentionTime);
    };
    auto spanOf = [](const WideKey& k) { return double(k.lastRetentionTime) - double(k.firstRetentionTime); };
    std::vector<double> spans;
    double lowest = 0, highest = 0, magnitude = 0;
    for (const WideKey& k : keys) {
        if (!binnable(k)) continue;
        spans.push_back(spanOf(k));
        double first = k.firstRetentionTime;
        lowest = spans.size() == 1 ? first : std::min(lowest, first);
        highest = spans.size() == 1 ? first : std::max(highest, first);
        magnitude = std::max({magnitude, std::fabs(first), std::fabs(double(k.lastRetentionTime))});
    }
    // Keys of the longest spans (one in a thousand) go to the others' group.
    double limit = 0;
    if (!spans.empty()) {
        auto q = spans.begin() + std::ptrdiff_t((spans.size() - 1) - (spans.size() - 1) / 1000);
        std::nth_element(spans.begin(), q, spans.end());
        limit = std::max(0.0, *q);
    }
    double window = std::isfinite(rtWindow) ? std::fabs(rtWindow) : 0;
    magnitude += window + limit;
    // Bins are wide enough that rounding moves no bound by a whole bin, and
    // few enough to stay small next to the keys.
    double width = std::max({(2 * window + limit) / 4, (highest - lowest) / double(kWideBinsMax - 2),
                             magnitude * 1e-6});
    if (!(width > 0) || !std::isfinite(width)) width = 1;
    std::size_t bins = spans.empty() ? 0 : std::size_t((highest - lowest) / width) + 2;
    wideBinOrigin = lowest;
    wideBinWidth = width;
    wideSpanLimit = limit;
    wideBinnedWindow = rtWindow;

    // Group number of each key (bins, then the others), counted and scattered.
    auto groupOf = [&](const WideKey& k) {
        if (!binnable(k) || !(spanOf(k) <= limit)) return bins;
        double b = std::floor((double(k.firstRetentionTime) - lowest) / width);
        return std::size_t(std::clamp(b, 0.0, double(bins - 1)));
    };
    wideGroupStart.assign(bins + 2, 0);
    for (const WideKey& k : keys) ++wideGroupStart[groupOf(k) + 1];
    for (std::size_t g = 1; g < wideGroupStart.size(); ++g) wideGroupStart[g] += wideGroupStart[g - 1];
    wideKeys.resize(keys.size());
    std::vector<std::uint32_t> fill(wideGroupStart.begin(), wideGroupStart.end() - 1);
    for (const WideKey& k : keys) wideKeys[fill[groupOf(k)]++] = k;
    for (std::size_t g = 0; g + 1 < wideGroupStart.size(); ++g)
        std::sort(wideKeys.begin() + wideGroupStart[g], wideKeys.begin() + wideGroupStart[g + 1],
                  [](const WideKey& x, const WideKey& y) { return x.lowEdge < y.lowEdge; });
    buildWideCells();
}

// Cells of about kCellWidth m/z, fewer where a group would get more cells
// than twice its keys: the directory stays within a few entries per key.
void PrecursorMatcher::buildWideCells() {
    const std::size_t groups = wideGroupStart.empty() ? 0 : wideGroupStart.size() - 1;
    wideCells.clear();
    wideCellStart.assign(groups + 1, 0);
    wideCellOrigin.assign(groups, 0);
    wideCellScale.assign(groups, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        wideCellStart[g] = std::uint32_t(wideCells.size());
        const std::uint32_t begin = wideGroupStart[g], end = wideGroupStart[g + 1];
        std::size_t cells = 1;
        if (end > begin) {
            const double low = wideKeys[begin].lowEdge, high = wideKeys[end - 1].lowEdge;
            const double limit = 2.0 * double(end - begin) + 1;
            double scale = 1 / kCellWidth;
            if (!((high - low) * scale < limit)) scale = limit / (high - low);
            // One cell where the edges span more than a double holds.
            if (!(scale > 0) || !std::isfinite(scale)) scale = 0;
            wideCellOrigin[g] = low;
            wideCellScale[g] = scale;
            if (scale > 0) cells = std::size_t(std::clamp(std::floor((high - low) * scale), 0.0, limit)) + 1;
        }
        if (cells == 1) {
            wideCells.push_back(begin);
            wideCells.push_back(end);
            continue;
        }
        // cells + 1 entries: the last is the group's end.
        std::uint32_t k = begin;
        for (std::size_t c = 0; c <= cells; ++c) {
            while (k < end && wideCellOf(g, wideKeys[k].lowEdge) < double(c)) ++k;
            wideCells.push_back(k);
        }
    }
    wideCellStart[groups] = std::uint32_t(wideCells.size());
}

void PrecursorMatcher::findCandidates(const ScanSpectrum& spectrum) {
    candidates.clear();
    if (mzLookup.size() != std::size_t(kLookupMax) + 1 || exactKeys.size() != peptides.size()) return;
    const double p = spectrum.precursorMz;
    const float t = spectrum.retentionTime;

    double whole = std::trunc(p + 0.5);
    std::size_t from = std::size_t(mzLookup[std::size_t(lookupEntry(whole - 1))]);
    std::size_t to = std::size_t(mzLookup[std::size_t(lookupEntry(whole + 1))]);
    // The error |(b - P) / P * 1e6| does not increase as the base peak m/z b
    // (ascending here; NaN keys, which never pass, left out) comes closer to
    // P from either side, each operation rounding monotonically: the keys
    // that pass form one run around the first b >= P.
    auto passes = [&](std::size_t i) { return std::fabs((exactKeys[i].basePeakMz - p) / p * 1e6) < exactPpm; };
    std::size_t end = std::min(to + 1, exactOrdered);
    if (from < end) {
        std::size_t at = std::size_t(
            std::partition_point(exactKeys.begin() + std::ptrdiff_t(from), exactKeys.begin() + std::ptrdiff_t(end),
                                 [&](const ExactKey& k) { return k.basePeakMz < p; }) -
            exactKeys.begin());
        std::size_t first = at;
        while (first > from && passes(first - 1)) --first;
        for (std::size_t i = first; i < end && (i < at || passes(i)); ++i) {
            const ExactKey& k = exactKeys[i];
            if (k.charge >= 1 && inRetentionWindow(k.firstRetentionTime, k.lastRetentionTime, t))
                candidates.push_back(std::int32_t(i));
        }
    }

    if (exactMatch || !std::isfinite(p) || wideGroupStart.empty()) return;
    std::size_t exactCount = candidates.size();
    const double reachBelow = p - kWideReach - 1e-6 * (1 + std::fabs(p));
    auto search = [&](std::size_t group) {
        // cellOf never decreases with the edge, so the keys before the cell
        // of reachBelow lie below it and those after that cell above it:
        // only that cell is searched.
        const std::uint32_t* cells = wideCells.data() + wideCellStart[group];
        const double last = double(wideCellStart[group + 1] - wideCellStart[group] - 2);
        double cell = wideCellOf(group, reachBelow);  // NaN for one cell of scale 0
        const std::size_t c = cell >= 0 ? std::size_t(std::min(cell, last)) : 0;
        auto begin = std::partition_point(wideKeys.begin() + cells[c], wideKeys.begin() + cells[c + 1],
                                          [&](const WideKey& k) { return k.lowEdge < reachBelow; });
        auto stop = wideKeys.begin() + wideGroupStart[group + 1];
        for (auto k = begin; k != stop && k->lowEdge < p; ++k)
            if (p < k->highEdge && inRetentionWindow(k->firstRetentionTime, k->lastRetentionTime, t))
                candidates.push_back(k->index);
    };
    const std::size_t others = wideGroupStart.size() - 2;  // bins are 0 .. others - 1
    std::size_t fromBin = 0, toBin = others;               // bins [fromBin, toBin)
    // Every bin for a time or window that the bins were not made for.
    if (std::isfinite(t) && rtWindow == wideBinnedWindow && std::isfinite(rtWindow)) {
        double low = std::floor((double(t) - rtWindow - wideSpanLimit - wideBinOrigin) / wideBinWidth) - 1;
        double high = std::floor((double(t) + rtWindow - wideBinOrigin) / wideBinWidth) + 2;
        fromBin = std::size_t(std::clamp(low, 0.0, double(others)));
        toBin = std::size_t(std::clamp(high, 0.0, double(others)));
    }
    for (std::size_t g = fromBin; g < toBin; ++g) search(g);
    search(others);
    std::sort(candidates.begin() + std::ptrdiff_t(exactCount), candidates.end());
}

void PrecursorMatcher::removeDuplicateCandidates() {
    if (candidates.size() < 2) return;
    // (M+H)+ of each candidate as "%.2f" prints it, parallel to candidates.
    std::vector<std::string>& texts = candidateTexts;
    if (texts.size() < candidates.size()) texts.resize(candidates.size());
    char buffer[kFixedMax];
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        char* end = writeFixed(buffer, peptides[std::size_t(candidates[i])].monoMass + kProtonMass, 2);
        texts[i].assign(buffer, end);
    }
    std::size_t count = candidates.size();
    for (std::size_t o = 0; o + 1 < count; ++o) {
        for (std::size_t q = o + 1; q < count;) {
            const PersistentPeptide& a = peptides[std::size_t(candidates[o])];
            const PersistentPeptide& b = peptides[std::size_t(candidates[q])];
            if (a.charge == b.charge && texts[o] == texts[q]) {
                if (b.apexIntensity > a.apexIntensity) candidates[o] = candidates[q];
                candidates.erase(candidates.begin() + std::ptrdiff_t(q));
                std::rotate(texts.begin() + std::ptrdiff_t(q), texts.begin() + std::ptrdiff_t(q) + 1,
                            texts.begin() + std::ptrdiff_t(count));
                --count;
            } else {
                ++q;
            }
        }
    }
}

void PrecursorMatcher::assignChargeStates(ScanSpectrum& spectrum, bool mgfOutput) {
    removeDuplicateCandidates();
    spectrum.chargeStates.clear();  // those read with the spectrum; its EZ entries stay
    for (std::int32_t index : candidates) {
        const PersistentPeptide& p = peptides[std::size_t(index)];
        if (mgfOutput) {
            spectrum.addChargeState(p.charge, monoisotopicMz(p));
        } else {
            double mh = p.monoMass + kProtonMass;
            spectrum.addChargeState(p.charge, mh);
            spectrum.addExtChargeState(p.charge, mh, p.apexRetentionTime, p.intensitySum);
        }
    }
}
