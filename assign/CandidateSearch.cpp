// Which persistent peptides an MS/MS spectrum may come from, and the charge
// states that it gets from them.
//
// Two m/z tests, each followed by the retention-time test:
// - exact: the peptide's base isotope peak within exactPpm of the precursor
//   m/z, looked up through mzLookup (peptides whose base peak m/z lies from
//   round(P) - 1 to the first one at round(P) + 1 or above);
// - wide (unless exactMatch): the precursor m/z in the open window from the
//   peptide's monoisotopic m/z M - 0.05 to M + W(z). Instead of a pass over
//   all peptides per spectrum, the windows are kept sorted by their low edge;
//   a window that ends above P starts at most W + 0.05 <= 3.15 below it.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "spectra/TextNumbers.h"

namespace {

constexpr int kLookupMax = 8000;  // mzLookup covers whole m/z values 0 to 8000
// Below the largest window extent (3.15) with room for rounding.
constexpr double kWideReach = 3.2;

// Orders by basePeakMz; NaN keys form one class after all numbers.
bool byBasePeakMz(const PersistentPeptide& a, const PersistentPeptide& b) {
    if (std::isnan(a.basePeakMz)) return false;
    if (std::isnan(b.basePeakMz)) return true;
    return a.basePeakMz < b.basePeakMz;
}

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

void PrecursorMatcher::sortPeptides() { std::stable_sort(peptides.begin(), peptides.end(), byBasePeakMz); }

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

    // A NaN or infinite monoisotopic m/z never lies below and above a finite P.
    for (std::size_t i = 0; i < n; ++i) {
        const PersistentPeptide& p = peptides[i];
        if (p.charge < 1) continue;
        double mz = monoisotopicMz(p);
        if (!std::isfinite(mz)) continue;
        wideKeys.push_back({mz - 0.05, mz + windowAbove(p.charge), p.firstRetentionTime, p.lastRetentionTime,
                            std::int32_t(i)});
    }
    std::stable_sort(wideKeys.begin(), wideKeys.end(),
                     [](const WideKey& x, const WideKey& y) { return x.lowEdge < y.lowEdge; });
}

void PrecursorMatcher::findCandidates(const ScanSpectrum& spectrum) {
    candidates.clear();
    if (mzLookup.size() != std::size_t(kLookupMax) + 1 || exactKeys.size() != peptides.size()) return;
    const double p = spectrum.precursorMz;
    const float t = spectrum.retentionTime;

    double whole = std::trunc(p + 0.5);
    std::size_t from = std::size_t(mzLookup[std::size_t(lookupEntry(whole - 1))]);
    std::size_t to = std::size_t(mzLookup[std::size_t(lookupEntry(whole + 1))]);
    for (std::size_t i = from; i <= to; ++i) {
        const ExactKey& k = exactKeys[i];
        if (k.charge < 1) continue;
        if (std::fabs((k.basePeakMz - p) / p * 1e6) < exactPpm &&
            inRetentionWindow(k.firstRetentionTime, k.lastRetentionTime, t))
            candidates.push_back(std::int32_t(i));
    }

    if (exactMatch || !std::isfinite(p)) return;
    std::size_t exactCount = candidates.size();
    const double reachBelow = p - kWideReach - 1e-6 * (1 + std::fabs(p));
    auto begin = std::partition_point(wideKeys.begin(), wideKeys.end(),
                                      [&](const WideKey& k) { return k.lowEdge < reachBelow; });
    for (auto k = begin; k != wideKeys.end() && k->lowEdge < p; ++k)
        if (p < k->highEdge && inRetentionWindow(k->firstRetentionTime, k->lastRetentionTime, t))
            candidates.push_back(k->index);
    std::sort(candidates.begin() + std::ptrdiff_t(exactCount), candidates.end());
}

void PrecursorMatcher::removeDuplicateCandidates() {
    if (candidates.size() < 2) return;
    // (M+H)+ of each candidate as "%.2f" prints it, parallel to candidates.
    thread_local std::vector<std::string> texts;
    if (texts.size() < candidates.size()) texts.resize(candidates.size());
    char buffer[kFixedMax];
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        char* end = formatFixed(buffer, peptides[std::size_t(candidates[i])].monoMass + kProtonMass, 2);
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
