// The walk for short gap limits. Each scan's hits are sorted in place by
// charge and mass (hits of NaN mass, which match nothing, after them), with
// each hit's place in the list beside it, so that the hits serve as their own
// index: no copy of the masses is made. Scans are searched one by one; the
// scans near the start are hot in the cache. Once every run that starts in a
// scan has been walked, no later run can take its hits: the scan gets back its
// list order, without the taken hits, in a list of exact size.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assign/MassSearch.h"
#include "assign/PersistenceWalk.h"

namespace persistence {

using namespace masssearch;

namespace {

struct ChargeSpan {
    std::int32_t charge;
    std::uint32_t begin;  // first sorted place of this charge in the scan
};

struct SortEntry {
    double mass;
    std::uint32_t place;  // in the scan's list
};

// The place in the list, with kTaken set once a persistent peptide took the
// hit; 31 bits are plenty, as a scan of 2^31 hits would fill 80 GB.
constexpr std::uint32_t kTaken = 0x80000000u;
constexpr std::size_t kScanHitsMax = kTaken;
// Steps from the predicted place before a search takes over.
constexpr std::size_t kWalkSteps = 8;

struct ScanWalk {
    PrecursorMatcher& m;
    std::deque<PersistentPeptide>& found;
    double tolerance;
    std::size_t scanCount;
    std::vector<std::size_t> offsets;      // position of each scan's first hit; scanCount + 1 entries
    std::vector<std::uint32_t> listPlace;  // by position: the hit's place in its scan's list, and kTaken
    std::vector<ChargeSpan> spans;         // of each scan by charge, a sentinel span after each scan's
    std::vector<std::size_t> spanOffsets;  // scanCount + 1 entries
    // The common charges 0 to kDirectCharges - 1 find their span directly:
    // by scan and charge, the span's index in spans, or kNoSpan.
    static constexpr std::int32_t kDirectCharges = 8;
    static constexpr std::uint32_t kNoSpan = ~std::uint32_t(0);
    std::vector<std::uint32_t> directSpan;

    std::vector<Observation> observations;  // of the current run: scan and sorted place
    std::vector<std::uint32_t> sortedPlace;  // of the current start scan, by list place

    ScanWalk(PrecursorMatcher& matcher, std::deque<PersistentPeptide>& out)
        : m(matcher), found(out), tolerance(matcher.persistPpm), scanCount(matcher.scans.size()) {}

    void run();
    void sortScans();
    const ChargeSpan* spanOf(std::size_t j, std::int32_t charge) const;
    std::int32_t firstMatchInScan(std::size_t j, std::int32_t charge, double ref, MassWindow window,
                                  double& depth);
    void walk(std::size_t i, std::size_t x);
    void restoreListOrder(std::size_t i);
};

// Sorts by mass. A scan lists its hits by base peak m/z, so each charge's
// hits come nearly in mass order: insertion sort, up to a budget of moves
// that keeps the worst case near-linear before the general sort takes over.
void sortNearlySorted(SortEntry* first, SortEntry* last) {
    std::size_t budget = 8 * std::size_t(last - first) + 64;
    for (SortEntry* i = first + (first != last); i < last; ++i) {
        if (!(i->mass < i[-1].mass)) continue;
        SortEntry moving = *i;
        SortEntry* j = i;
        do {
            *j = j[-1];
            --j;
        } while (j > first && moving.mass < j[-1].mass && --budget > 0);
        *j = moving;
        if (budget == 0) {
            std::sort(first, last, [](const SortEntry& a, const SortEntry& b) { return a.mass < b.mass; });
            return;
        }
    }
}

void ScanWalk::sortScans() {
    offsets.resize(scanCount + 1);
    std::size_t total = 0, widest = 0;
    for (std::size_t j = 0; j < scanCount; ++j) {
        offsets[j] = total;
        total += m.scans[j].hits.size();
        widest = std::max(widest, m.scans[j].hits.size());
    }
    offsets[scanCount] = total;
    listPlace.resize(total);
    spans.clear();
    spanOffsets.resize(scanCount + 1);
    directSpan.assign(scanCount * std::size_t(kDirectCharges), kNoSpan);

    std::vector<SortEntry> entries(widest);
    std::vector<std::int32_t> charges;                // of one scan, distinct, ascending
    std::vector<std::int32_t> slotOfCharge(256, -1);  // by charge + 128 for the common charges; -1 between scans
    std::vector<std::uint32_t> slotOfHit(widest);
    std::vector<std::uint32_t> counts;
    for (std::size_t j = 0; j < scanCount; ++j) {
        std::vector<IsotopeHit>& hits = m.scans[j].hits;
        const std::size_t size = hits.size();
        // Scatter by charge (a scan holds a handful of charges), then sort
        // each charge by mass. The order of equal masses does not matter: a
        // search takes the lowest list place among all matches.
        charges.clear();
        bool rare = false;  // a charge beyond the direct table
        for (const IsotopeHit& h : hits) {
            if (std::isnan(h.monoMass)) continue;
            if (h.charge < -128 || h.charge > 127) {
                rare = true;
                continue;
            }
            std::int32_t& s = slotOfCharge[std::size_t(h.charge + 128)];
            if (s < 0) {
                s = 0;
                charges.push_back(h.charge);
            }
        }
        if (rare) {
            for (const IsotopeHit& h : hits)
                if (!std::isnan(h.monoMass) && (h.charge < -128 || h.charge > 127)) charges.push_back(h.charge);
        }
        std::sort(charges.begin(), charges.end());
        charges.erase(std::unique(charges.begin(), charges.end()), charges.end());
        for (std::size_t c = 0; c < charges.size(); ++c) {
            std::int32_t z = charges[c];
            if (z >= -128 && z <= 127) slotOfCharge[std::size_t(z + 128)] = std::int32_t(c);
        }
        auto slot = [&](std::int32_t z) -> std::uint32_t {
            if (z >= -128 && z <= 127) return std::uint32_t(slotOfCharge[std::size_t(z + 128)]);
            return std::uint32_t(std::lower_bound(charges.begin(), charges.end(), z) - charges.begin());
        };
        counts.assign(charges.size() + 2, 0);  // the last slot: NaN masses
        const std::uint32_t nanSlot = std::uint32_t(charges.size());
        for (std::size_t k = 0; k < size; ++k) {
            std::uint32_t s = std::isnan(hits[k].monoMass) ? nanSlot : slot(hits[k].charge);
            slotOfHit[k] = s;
            ++counts[s + 1];
        }
        for (std::size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
        spanOffsets[j] = spans.size();
        for (std::size_t c = 0; c < charges.size(); ++c)
            if (charges[c] >= 0 && charges[c] < kDirectCharges)
                directSpan[j * std::size_t(kDirectCharges) + std::size_t(charges[c])] = std::uint32_t(spans.size() + c);
        for (std::size_t c = 0; c < charges.size(); ++c)
            spans.push_back({charges[c], counts[c]});
        spans.push_back({0, counts[nanSlot]});
        for (std::int32_t z : charges)
            if (z >= -128 && z <= 127) slotOfCharge[std::size_t(z + 128)] = -1;
        for (std::size_t k = 0; k < size; ++k) entries[counts[slotOfHit[k]]++] = {hits[k].monoMass, std::uint32_t(k)};
        std::uint32_t from = 0;
        for (std::size_t c = 0; c < charges.size(); ++c) {
            sortNearlySorted(entries.data() + from, entries.data() + counts[c]);
            from = counts[c];
        }
        // Gathered into a list of their own, which takes the place of the
        // scan's: the memory of the one before serves the next scan's.
        std::vector<IsotopeHit> sorted;
        sorted.reserve(size);
        for (std::size_t e = 0; e < size; ++e) {
            sorted.push_back(hits[entries[e].place]);
            listPlace[offsets[j] + e] = entries[e].place;
        }
        hits.swap(sorted);
    }
    spanOffsets[scanCount] = spans.size();
}

// The span of this charge in scan j; nullptr when the scan has none.
const ChargeSpan* ScanWalk::spanOf(std::size_t j, std::int32_t charge) const {
    if (charge >= 0 && charge < kDirectCharges) {
        std::uint32_t k = directSpan[j * std::size_t(kDirectCharges) + std::size_t(charge)];
        return k == kNoSpan ? nullptr : spans.data() + k;
    }
    const ChargeSpan* span = spans.data() + spanOffsets[j];
    const ChargeSpan* last = spans.data() + spanOffsets[j + 1] - 1;  // the sentinel
    if (last - span <= 8) {
        while (span < last && span->charge < charge) ++span;
    } else {
        span = std::lower_bound(span, last, charge, [](const ChargeSpan& c, std::int32_t z) { return c.charge < z; });
    }
    return span == last || span->charge != charge ? nullptr : span;
}

// The sorted place of the untaken hit of scan j that comes first in list
// order among those that continue a run of this charge and reference mass;
// -1 if none. `depth`: where the run's mass lies in its charge's span, as a
// fraction of the span, in the scan searched last; updated. Neighbouring
// scans hold much the same masses, so the search starts from there.
std::int32_t ScanWalk::firstMatchInScan(std::size_t j, std::int32_t charge, double ref, MassWindow window,
                                        double& depth) {
    const ChargeSpan* span = spanOf(j, charge);
    if (!span) return -1;
    const IsotopeHit* hit = m.scans[j].hits.data();
    const std::uint32_t* place = listPlace.data() + offsets[j];
    const std::size_t lo = span[0].begin, hi = span[1].begin;
    std::uint32_t bestPlace = kTaken;  // above every untaken place
    std::int32_t best = -1;
    auto consider = [&](std::size_t x) {
        if (place[x] < bestPlace) {  // untaken, and earlier in the list
            bestPlace = place[x];
            best = std::int32_t(x);
        }
    };
    if (window.plain) {
        // Masses from window.low up to window.high, tested one by one; the
        // first is searched for from where the last search ended.
        auto below = [&](std::size_t x) { return hit[x].monoMass < window.low; };
        std::size_t h = std::min(hi, lo + std::size_t(depth * double(hi - lo)));
        // The place is most often a step or two away: walk there, and
        // search only when it lies further.
        std::size_t x = h;
        if (x < hi && below(x)) {
            std::size_t stop = std::min(hi, x + kWalkSteps);
            do ++x;
            while (x < stop && below(x));
            if (x == stop && x < hi && below(x)) x = partitionNearLow(x + 1, hi, below);
        } else {
            std::size_t stop = x - std::min(x - lo, kWalkSteps);
            while (x > stop && !below(x - 1)) --x;
            if (x == stop && x > lo && !below(x - 1)) x = partitionNearHigh(lo, x - 1, below);
        }
        depth = double(x - lo) / double(hi - lo);
        for (; x < hi && hit[x].monoMass <= window.high; ++x)
            if (withinPpm(ref, hit[x].monoMass, tolerance)) consider(x);
        return best;
    }
    MatchRanges r = matchRanges(lo, hi, [hit](std::size_t x) { return hit[x].monoMass; }, ref, tolerance);
    for (std::size_t x = r.begin0; x < r.end0; ++x) consider(x);
    for (std::size_t x = r.begin1; x < r.end1; ++x) consider(x);
    return best;
}

void ScanWalk::walk(std::size_t i, std::size_t x) {
    const IsotopeHit& start = m.scans[i].hits[x];
    std::size_t matches = 0;
    int misses = 0;
    const MassWindow window = massWindow(start.monoMass, tolerance);
    double depth = 0;
    if (const ChargeSpan* span = spanOf(i, start.charge); span && x < span[1].begin)
        depth = double(x - span[0].begin) / double(span[1].begin - span[0].begin);
    for (std::size_t j = i + 1; j < scanCount; ++j) {
        std::int32_t at = firstMatchInScan(j, start.charge, start.monoMass, window, depth);
        if (at >= 0) {
            observations.push_back({std::int32_t(j), at});
            ++matches;
            misses = 0;
        } else {
            ++misses;
            if (double(misses) == m.gapLimit) break;
        }
    }
    if (!(double(matches) >= m.minScans - 1)) return;
    found.push_back(summarise(m, observations));
    for (const Observation& o : observations) listPlace[offsets[std::size_t(o.scan)] + std::size_t(o.hit)] |= kTaken;
}

// Scan i's hits back in list order without the taken ones, in a list of
// exact size; sortedPlace holds the scan's sorted place of each list place.
void ScanWalk::restoreListOrder(std::size_t i) {
    std::vector<IsotopeHit>& hits = m.scans[i].hits;
    const std::uint32_t* place = listPlace.data() + offsets[i];
    std::size_t kept = 0;
    for (std::size_t x = 0; x < hits.size(); ++x) kept += place[x] < kTaken;
    // One spare record: each hit is written, the next one goes over it
    // when it was taken.
    std::vector<IsotopeHit> inOrder(kept + 1);
    std::size_t n = 0;
    for (std::size_t k = 0; k < hits.size(); ++k) {
        std::uint32_t x = sortedPlace[k];
        inOrder[n] = hits[x];
        n += place[x] < kTaken;
    }
    inOrder.pop_back();
    hits.swap(inOrder);
}

void ScanWalk::run() {
    sortScans();
    for (std::size_t i = 0; i < scanCount; ++i) {
        const std::vector<IsotopeHit>& hits = m.scans[i].hits;
        const std::uint32_t* place = listPlace.data() + offsets[i];
        sortedPlace.resize(hits.size());
        for (std::size_t x = 0; x < hits.size(); ++x) sortedPlace[place[x] & ~kTaken] = std::uint32_t(x);
        for (std::size_t k = 0; k < hits.size(); ++k) {
            std::uint32_t x = sortedPlace[k];
            if (place[x] & kTaken) continue;
            observations.clear();
            observations.push_back({std::int32_t(i), std::int32_t(x)});
            walk(i, x);
        }
        restoreListOrder(i);
    }
}

}  // namespace

void walkScanByScan(PrecursorMatcher& m, std::deque<PersistentPeptide>& found) {
    ScanWalk walk(m, found);
    walk.run();
}

std::deque<PersistentPeptide> findRuns(PrecursorMatcher& m) {
    std::deque<PersistentPeptide> found;
    std::size_t widest = 0, total = 0;
    for (const HitScan& s : m.scans) {
        widest = std::max(widest, s.hits.size());
        total += s.hits.size();
    }
    // The walk over all scans numbers hits with 32 bits.
    const bool shortGap = m.gapLimit >= 1 && m.gapLimit <= kScanWalkGapMax && m.gapLimit == std::floor(m.gapLimit);
    if ((shortGap || total >= 0xffffffffu) && widest < kScanHitsMax)
        walkScanByScan(m, found);
    else
        walkAllScans(m, found);
    return found;
}

}  // namespace persistence
