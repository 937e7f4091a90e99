// The walk for short gap limits: one index per scan, sorted by charge and
// mass, searched scan by scan (the scans near the start are hot in the cache).

#include <algorithm>
#include <cmath>

#include "assign/PersistenceWalk.h"

namespace persistence {

using namespace masssearch;

// Sorts by mass. A scan lists its hits by base peak m/z, so each charge's
// hits come nearly in mass order: insertion sort, up to a budget of moves
// that keeps the worst case near-linear before the general sort takes over.
void sortNearlySorted(ScanEntry* first, ScanEntry* last) {
    std::size_t budget = 8 * std::size_t(last - first) + 64;
    for (ScanEntry* i = first + (first != last); i < last; ++i) {
        if (!(i->mass < i[-1].mass)) continue;
        ScanEntry moving = *i;
        ScanEntry* j = i;
        do {
            *j = j[-1];
            --j;
        } while (j > first && moving.mass < j[-1].mass && --budget > 0);
        *j = moving;
        if (budget == 0) {
            std::sort(first, last, [](const ScanEntry& a, const ScanEntry& b) { return a.mass < b.mass; });
            return;
        }
    }
}

void PersistenceWalk::buildScanIndex() {
    std::size_t widest = 0;
    for (std::size_t j = 0; j < scanCount; ++j) widest = std::max(widest, m.scans[j].hits.size());
    std::vector<ScanEntry> scratch(widest);
    entryMass.resize(offsets[scanCount]);
    entryHit.resize(offsets[scanCount]);
    scanCharges.clear();
    scanChargeOffsets.resize(scanCount + 1);
    scanEntryBegin.resize(scanCount + 1);
    std::vector<std::int32_t> charges;  // of one scan, distinct
    std::vector<std::int16_t> slotOfCharge(256, -1);  // by charge + 128; -1 between scans
    std::vector<std::uint32_t> counts;
    std::size_t filled = 0;
    for (std::size_t j = 0; j < scanCount; ++j) {
        const std::vector<IsotopeHit>& hits = m.scans[j].hits;
        ScanEntry* first = scratch.data();
        scanEntryBegin[j] = filled;
        // Scatter by charge (a scan holds a handful of charges), then sort
        // each charge by mass. The order of equal masses does not matter: a
        // search takes the lowest hit index among all matches.
        // Charges of -128 to 127 find their slot in a direct table; the
        // others (never seen in practice) go the general way.
        charges.clear();
        bool general = false;
        for (const IsotopeHit& h : hits) {
            if (std::isnan(h.monoMass)) continue;
            if (h.charge < -128 || h.charge > 127) {
                general = true;
                break;
            }
            std::int16_t& s = slotOfCharge[std::size_t(h.charge + 128)];
            if (s < 0) {
                s = 0;
                charges.push_back(h.charge);
            }
        }
        if (general || charges.size() > 64) general = true;
        std::size_t n = 0;
        if (general) {
            for (std::int32_t c : charges) slotOfCharge[std::size_t(c + 128)] = -1;
            for (std::size_t k = 0; k < hits.size(); ++k)
                if (!std::isnan(hits[k].monoMass)) first[n++] = {hits[k].monoMass, hits[k].charge, std::int32_t(k)};
            std::sort(first, first + n, [](const ScanEntry& a, const ScanEntry& b) {
                return a.charge != b.charge ? a.charge < b.charge : a.mass < b.mass;
            });
        } else {
            std::sort(charges.begin(), charges.end());
            for (std::size_t c = 0; c < charges.size(); ++c) slotOfCharge[std::size_t(charges[c] + 128)] = std::int16_t(c);
            counts.assign(charges.size() + 1, 0);
            auto slot = [&](std::int32_t c) { return std::size_t(slotOfCharge[std::size_t(c + 128)]); };
            for (const IsotopeHit& h : hits)
                if (!std::isnan(h.monoMass)) ++counts[slot(h.charge) + 1];
            for (std::size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
            n = counts.back();
            for (std::size_t k = 0; k < hits.size(); ++k)
                if (!std::isnan(hits[k].monoMass))
                    first[counts[slot(hits[k].charge)]++] = {hits[k].monoMass, hits[k].charge, std::int32_t(k)};
            for (std::int32_t c : charges) slotOfCharge[std::size_t(c + 128)] = -1;
            std::size_t from = 0;
            for (std::size_t c = 0; c < charges.size(); ++c) {
                std::size_t to = counts[c];
                sortNearlySorted(first + from, first + to);
                from = to;
            }
        }
        scanChargeOffsets[j] = scanCharges.size();
        for (std::size_t e = 0; e < n; ++e)
            if (e == 0 || first[e].charge != first[e - 1].charge) scanCharges.push_back({first[e].charge, std::uint32_t(e), std::uint32_t(e)});
        scanCharges.push_back({0, std::uint32_t(n), std::uint32_t(n)});
        for (std::size_t e = 0; e < n; ++e) {
            entryMass[filled + e] = first[e].mass;
            entryHit[filled + e] = first[e].hit;
        }
        filled += n;
    }
    scanChargeOffsets[scanCount] = scanCharges.size();
    scanEntryBegin[scanCount] = filled;
    entryMass.resize(filled);
    entryHit.resize(filled);
}

// The span of this charge in scan j's index; nullptr when the scan has none.
ChargeSpan* PersistenceWalk::spanOf(std::size_t j, std::int32_t charge) {
    ChargeSpan* span = scanCharges.data() + scanChargeOffsets[j];
    ChargeSpan* last = scanCharges.data() + scanChargeOffsets[j + 1] - 1;  // the sentinel
    span = std::lower_bound(span, last, charge, [](const ChargeSpan& c, std::int32_t z) { return c.charge < z; });
    return span == last || span->charge != charge ? nullptr : span;
}

// The first untaken hit of scan j, in list order, that continues a run of
// this charge and reference mass, and in `entry` its place in the index;
// -1 if none.
std::int32_t PersistenceWalk::firstMatchInScan(std::size_t j, std::int32_t charge, double ref, MassWindow window,
                                      std::size_t& entry) {
    ChargeSpan* span = spanOf(j, charge);
    if (!span) return -1;
    const std::size_t base = scanEntryBegin[j];
    const double* mass = entryMass.data() + base;
    const std::int32_t* hit = entryHit.data() + base;
    std::size_t lo = span[0].begin, hi = span[1].begin;
    auto inListOrder = [&] {
        const std::vector<IsotopeHit>& hits = m.scans[j].hits;
        for (std::size_t k = 0; k < hits.size(); ++k)
            if (!taken[offsets[j] + k] && hits[k].charge == charge && withinPpm(ref, hits[k].monoMass, tolerance)) {
                for (std::size_t i = lo; i < hi; ++i)
                    if (hit[i] == std::int32_t(k)) entry = base + i;
                return std::int32_t(k);
            }
        return std::int32_t(-1);
    };
    std::int32_t best = -1;
    if (window.plain) {
        // Masses from window.low up to window.high, tested one by one; the
        // first is searched for from where the last search ended.
        auto below = [&](std::size_t i) { return mass[i] < window.low; };
        std::size_t h = std::clamp<std::size_t>(span->hint, lo, hi);
        std::size_t at = h < hi && below(h) ? partitionNearLow(h + 1, hi, below) : partitionNearHigh(lo, h, below);
        span->hint = std::uint32_t(at);
        std::size_t x = at;
        const std::size_t stop = std::min(hi, at + kLinearSearchFrom + 1);
        for (; x < stop && mass[x] <= window.high; ++x) {
            std::int32_t k = hit[x];
            if (k != kTakenEntry && (best < 0 || k < best) && withinPpm(ref, mass[x], tolerance)) {
                best = k;
                entry = base + x;
            }
        }
        if (x == stop && x < hi && mass[x] <= window.high) return inListOrder();
        return best;
    }
    MatchRanges r = matchRanges(lo, hi, [mass](std::size_t i) { return mass[i]; }, ref, tolerance);
    if (r.size() > kLinearSearchFrom) return inListOrder();
    auto consider = [&](std::size_t b, std::size_t end) {
        for (std::size_t i = b; i < end; ++i) {
            std::int32_t k = hit[i];
            if (k != kTakenEntry && (best < 0 || k < best)) {
                best = k;
                entry = base + i;
            }
        }
    };
    consider(r.begin0, r.end0);
    consider(r.begin1, r.end1);
    return best;
}

void PersistenceWalk::walkScans(std::size_t i, const IsotopeHit& start) {
    std::size_t matches = 0;
    int misses = 0;
    const MassWindow window = massWindow(start.monoMass, tolerance);
    for (std::size_t j = i + 1; j < scanCount; ++j) {
        std::size_t entry = kNoEntry;
        std::int32_t k = firstMatchInScan(j, start.charge, start.monoMass, window, entry);
        if (k >= 0) {
            observations.push_back({std::int32_t(j), k, entry});
            ++matches;
            misses = 0;
        } else {
            ++misses;
            if (double(misses) == m.gapLimit) break;
        }
    }
    keepIfPersistent(matches);
}

}  // namespace persistence
