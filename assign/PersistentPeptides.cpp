// Following isotope distributions over consecutive MS1 scans.
//
// A run starts at every hit that no persistent peptide has taken yet, in scan
// order and in list order within a scan, and walks the later scans: in each it
// takes the first untaken hit (in list order) of the same charge whose mass
// lies within persistPpm of the starting mass, and it ends after gapLimit
// scans in a row without one (never, when gapLimit is not a whole number of
// at least 1). A run of at least minScans observations is a persistent
// peptide and takes its hits.
//
// Instead of searching every scan linearly, the hits are indexed by charge and
// mass and marked as taken instead of being erased; the scans lose the taken
// hits at the end. Two indexes serve the two kinds of walk:
// - short gap limits: one index per scan, searched scan by scan (the scans
//   near the start are hot in the cache);
// - long or no gap limit: one index over all scans, per charge, from which a
//   run collects all its later matches at once; hits of scans that no run can
//   reach any more and taken hits are skipped through "next alive" links.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assign/PrecursorMatcher.h"

namespace {

// The persistence test: mass error relative to the run's reference mass.
bool withinPpm(double ref, double mass, double tolerance) {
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

// Gap limits up to this many scans walk scan by scan.
constexpr double kScanWalkGapMax = 16;
// A per-scan match range longer than this is searched in list order instead.
constexpr std::size_t kLinearSearchFrom = 32;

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

MassWindow massWindow(double ref, double tolerance) {
    MassWindow w;
    if (!(ref > 1e-280) || std::isinf(ref) || !(tolerance > 1e-12) || !(tolerance < 1e5)) return w;
    double half = ref * tolerance * 1e-6 * (1 + 1e-9);
    w.plain = true;
    w.low = ref - half;
    w.high = ref + half;
    return w;
}

constexpr std::size_t kNoEntry = ~std::size_t(0);

struct Observation {
    std::int32_t scan;
    std::int32_t hit;
    std::size_t entry = kNoEntry;  // its place in the per-scan index, when found there
};

struct ScanEntry {
    double mass;
    std::int32_t charge;
    std::int32_t hit;  // index in the scan's list
};

struct ChargeSpan {
    std::int32_t charge;
    std::uint32_t begin;  // first entry of this charge, relative to the scan's first entry
    std::uint32_t hint;   // where the last search in it ended: starts come in m/z order
};

struct Finder {
    PrecursorMatcher& m;
    double tolerance;
    std::size_t scanCount;
    std::vector<std::size_t> offsets;  // id of the first hit of each scan; scanCount + 1 entries
    std::vector<std::uint8_t> taken;   // by hit id

    // Per-scan index: each scan's hits of non-NaN mass sorted by (charge,
    // mass), and per scan its charges with the start of their entries. The
    // masses lie apart from the hit indexes so that a search touches fewer
    // cache lines; the hit index is kTakenEntry once a run has taken it (the
    // index of a scan is searched only before the scan's own hits start
    // runs, so this mirrors `taken` wherever it is read).
    std::vector<double> entryMass;
    std::vector<std::int32_t> entryHit;
    static constexpr std::int32_t kTakenEntry = -1;
    std::vector<ChargeSpan> scanCharges;        // a sentinel span ends each scan's list
    std::vector<std::size_t> scanChargeOffsets;  // scanCount + 1 entries
    std::vector<std::size_t> scanEntryBegin;     // scanCount + 1 entries

    // Index over all scans: hits of non-NaN mass sorted by charge and mass,
    // as parallel arrays, and the ranges of the charges.
    std::vector<double> allMass;
    std::vector<std::uint32_t> allId;
    std::vector<std::int32_t> chargeOf;        // distinct charges, ascending
    std::vector<std::size_t> chargeBegin;      // chargeOf.size() + 1 entries
    std::vector<std::uint32_t> positionOf;     // by hit id; kNoPosition for NaN masses
    std::vector<std::uint32_t> nextAlive;      // union-find links; allMass.size() + 1 entries
    static constexpr std::uint32_t kNoPosition = 0xffffffffu;

    std::vector<Observation> observations;
    std::vector<std::uint32_t> collected;

    explicit Finder(PrecursorMatcher& matcher) : m(matcher), tolerance(matcher.persistPpm) {
        scanCount = m.scans.size();
        offsets.resize(scanCount + 1);
        std::size_t total = 0;
        for (std::size_t j = 0; j < scanCount; ++j) {
            offsets[j] = total;
            total += m.scans[j].hits.size();
        }
        offsets[scanCount] = total;
        taken.assign(total, 0);
    }

    const IsotopeHit& hitAt(Observation o) const { return m.scans[std::size_t(o.scan)].hits[std::size_t(o.hit)]; }

    void run();
    void walkScans(std::size_t i, const IsotopeHit& start);
    void walkAll(std::size_t i, const IsotopeHit& start);
    void buildScanIndex();
    void buildGlobalIndex();
    ChargeSpan* spanOf(std::size_t j, std::int32_t charge);
    std::int32_t firstMatchInScan(std::size_t j, std::int32_t charge, double ref, MassWindow window, std::size_t& entry);
    std::uint32_t findAlive(std::uint32_t e);
    void kill(std::uint32_t id);
    void keepIfPersistent(std::size_t matches);
    void removeTakenHits();
};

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

void Finder::buildScanIndex() {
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
ChargeSpan* Finder::spanOf(std::size_t j, std::int32_t charge) {
    ChargeSpan* span = scanCharges.data() + scanChargeOffsets[j];
    ChargeSpan* last = scanCharges.data() + scanChargeOffsets[j + 1] - 1;  // the sentinel
    span = std::lower_bound(span, last, charge, [](const ChargeSpan& c, std::int32_t z) { return c.charge < z; });
    return span == last || span->charge != charge ? nullptr : span;
}

// The first untaken hit of scan j, in list order, that continues a run of
// this charge and reference mass, and in `entry` its place in the index;
// -1 if none.
std::int32_t Finder::firstMatchInScan(std::size_t j, std::int32_t charge, double ref, MassWindow window,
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

void Finder::walkScans(std::size_t i, const IsotopeHit& start) {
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

void Finder::buildGlobalIndex() {
    struct Entry {
        double mass;
        std::uint32_t id;
    };
    // Scatter by charge, then sort each charge by mass; the order of equal
    // masses does not matter, a run sorts the ids it collects.
    std::size_t total = offsets[scanCount];
    chargeOf.clear();
    for (const HitScan& s : m.scans)
        for (const IsotopeHit& h : s.hits)
            if (!std::isnan(h.monoMass) && (chargeOf.empty() || chargeOf.back() != h.charge) &&
                !std::binary_search(chargeOf.begin(), chargeOf.end(), h.charge)) {
                chargeOf.insert(std::upper_bound(chargeOf.begin(), chargeOf.end(), h.charge), h.charge);
            }
    auto slot = [&](std::int32_t c) {
        return std::size_t(std::lower_bound(chargeOf.begin(), chargeOf.end(), c) - chargeOf.begin());
    };
    chargeBegin.assign(chargeOf.size() + 1, 0);
    std::vector<std::uint32_t> slotOf(total);
    for (std::size_t j = 0; j < scanCount; ++j) {
        const std::vector<IsotopeHit>& hits = m.scans[j].hits;
        for (std::size_t k = 0; k < hits.size(); ++k) {
            if (std::isnan(hits[k].monoMass)) continue;
            std::size_t c = chargeOf.size() == 1 ? 0 : slot(hits[k].charge);
            slotOf[offsets[j] + k] = std::uint32_t(c);
            ++chargeBegin[c + 1];
        }
    }
    for (std::size_t c = 1; c < chargeBegin.size(); ++c) chargeBegin[c] += chargeBegin[c - 1];
    std::size_t n = chargeBegin.back();
    std::vector<Entry> entries(n);
    std::vector<std::size_t> fill(chargeBegin.begin(), chargeBegin.end() - 1);
    for (std::size_t j = 0; j < scanCount; ++j) {
        const std::vector<IsotopeHit>& hits = m.scans[j].hits;
        for (std::size_t k = 0; k < hits.size(); ++k) {
            if (std::isnan(hits[k].monoMass)) continue;
            std::size_t id = offsets[j] + k;
            entries[fill[slotOf[id]]++] = {hits[k].monoMass, std::uint32_t(id)};
        }
    }
    slotOf = {};
    for (std::size_t c = 0; c + 1 < chargeBegin.size(); ++c)
        std::sort(entries.begin() + std::ptrdiff_t(chargeBegin[c]), entries.begin() + std::ptrdiff_t(chargeBegin[c + 1]),
                  [](const Entry& x, const Entry& y) { return x.mass < y.mass; });

    allMass.resize(n);
    allId.resize(n);
    positionOf.assign(total, kNoPosition);
    for (std::size_t e = 0; e < n; ++e) {
        allMass[e] = entries[e].mass;
        allId[e] = entries[e].id;
        positionOf[entries[e].id] = std::uint32_t(e);
    }
    nextAlive.resize(n + 1);
    for (std::size_t e = 0; e <= n; ++e) nextAlive[e] = std::uint32_t(e);
}

// The first alive index at or after e (allMass.size() when none).
std::uint32_t Finder::findAlive(std::uint32_t e) {
    while (nextAlive[e] != e) {
        nextAlive[e] = nextAlive[nextAlive[e]];
        e = nextAlive[e];
    }
    return e;
}

void Finder::kill(std::uint32_t id) {
    std::uint32_t e = positionOf[id];
    if (e != kNoPosition) nextAlive[e] = e + 1;
}

void Finder::walkAll(std::size_t i, const IsotopeHit& start) {
    auto c = std::lower_bound(chargeOf.begin(), chargeOf.end(), start.charge);
    if (c == chargeOf.end() || *c != start.charge) {
        keepIfPersistent(0);
        return;
    }
    std::size_t lo = chargeBegin[std::size_t(c - chargeOf.begin())];
    std::size_t hi = chargeBegin[std::size_t(c - chargeOf.begin()) + 1];
    const double* mass = allMass.data();
    MatchRanges r = matchRanges(lo, hi, [mass](std::size_t e) { return mass[e]; }, start.monoMass, tolerance);
    collected.clear();
    auto collect = [&](std::size_t b, std::size_t end) {
        for (std::uint32_t e = findAlive(std::uint32_t(b)); e < end; e = findAlive(e + 1)) collected.push_back(allId[e]);
    };
    collect(r.begin0, r.end0);
    collect(r.begin1, r.end1);
    std::sort(collected.begin(), collected.end());

    // The walk: in each later scan the first match; it ends before a scan
    // that lies gapLimit or more scans after the previous observation.
    bool gapIsCount = m.gapLimit >= 1 && m.gapLimit == std::floor(m.gapLimit);
    std::size_t matches = 0;
    std::size_t previous = i;
    std::size_t scan = i;
    for (std::uint32_t id : collected) {
        if (id < offsets[scan + 1]) continue;  // not the first match of its scan
        // The scan holding id: the last one whose first id is at most id.
        scan = partitionNearLow(scan + 1, scanCount + 1, [&](std::size_t j) { return offsets[j] <= id; }) - 1;
        if (gapIsCount && double(scan - previous - 1) >= m.gapLimit) break;
        observations.push_back({std::int32_t(scan), std::int32_t(id - offsets[scan]), kNoEntry});
        ++matches;
        previous = scan;
    }
    keepIfPersistent(matches);
}

// `observations` holds the run; keeps it as a persistent peptide when it is
// long enough and takes its hits.
void Finder::keepIfPersistent(std::size_t matches) {
    if (!(double(matches) >= m.minScans - 1)) return;
    PersistentPeptide p;
    double massSum = 0;
    std::size_t apex = 0;
    float apexIntensity = 0;
    float intensitySum = 0;
    p.profile.reserve(observations.size());
    constexpr std::size_t kAhead = 8;  // observations lie in different scans: fetch ahead
    for (std::size_t k = 0; k < observations.size(); ++k) {
        if (k + kAhead < observations.size()) __builtin_prefetch(&hitAt(observations[k + kAhead]));
        const IsotopeHit& h = hitAt(observations[k]);
        massSum += h.monoMass;
        if (apexIntensity < h.intensity) {
            apexIntensity = h.intensity;
            apex = k;
        }
        intensitySum = intensitySum + h.intensity;
        p.profile.push_back({m.scans[std::size_t(observations[k].scan)].scanNumber, h.intensity});
    }
    const Observation first = observations.front();
    const Observation last = observations.back();
    const Observation top = observations[apex];
    const HitScan& firstScan = m.scans[std::size_t(first.scan)];
    const HitScan& lastScan = m.scans[std::size_t(last.scan)];
    const HitScan& apexScan = m.scans[std::size_t(top.scan)];
    const IsotopeHit& firstHit = hitAt(first);
    const IsotopeHit& lastHit = hitAt(last);
    const IsotopeHit& apexHit = hitAt(top);
    p.label = firstScan.label;
    p.firstScan = firstScan.scanNumber;
    p.lastScan = lastScan.scanNumber;
    p.scanCount = std::int32_t(observations.size());
    p.charge = firstHit.charge;
    p.monoMass = apexHit.monoMass;
    p.basePeakMz = apexHit.basePeakMz;
    p.apexIntensity = apexIntensity;
    p.intensitySum = intensitySum;
    p.apexRetentionTime = apexScan.retentionTime;
    p.firstRetentionTime = firstScan.retentionTime;
    p.lastRetentionTime = lastScan.retentionTime;
    p.score = apexHit.score;
    p.annotation = m.annotationOf(firstHit);
    p.apexScan = apexScan.scanNumber;
    p.firstMass = firstHit.monoMass;
    p.lastMass = lastHit.monoMass;
    p.meanMass = massSum / double(observations.size());
    p.firstIntensity = firstHit.intensity;
    p.lastIntensity = lastHit.intensity;
    m.peptides.push_back(std::move(p));

    for (const Observation& o : observations) {
        std::size_t id = offsets[std::size_t(o.scan)] + std::size_t(o.hit);
        taken[id] = 1;
        if (o.entry != kNoEntry) entryHit[o.entry] = kTakenEntry;
        if (!positionOf.empty()) kill(std::uint32_t(id));
    }
}

void Finder::removeTakenHits() {
    for (std::size_t j = 0; j < scanCount; ++j) {
        std::vector<IsotopeHit>& hits = m.scans[j].hits;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < hits.size(); ++k)
            if (!taken[offsets[j] + k]) hits[kept++] = hits[k];
        hits.resize(kept);
    }
}

void Finder::run() {
    // The index over all scans numbers hits with 32 bits.
    bool scanWalk = (m.gapLimit >= 1 && m.gapLimit <= kScanWalkGapMax && m.gapLimit == std::floor(m.gapLimit)) ||
                    offsets[scanCount] >= kNoPosition;
    if (scanWalk)
        buildScanIndex();
    else
        buildGlobalIndex();
    for (std::size_t i = 0; i < scanCount; ++i) {
        // No run can reach this scan's hits any more.
        if (!scanWalk)
            for (std::size_t id = offsets[i]; id < offsets[i + 1]; ++id) kill(std::uint32_t(id));
        const std::vector<IsotopeHit>& hits = m.scans[i].hits;
        for (std::size_t k = 0; k < hits.size(); ++k) {
            if (taken[offsets[i] + k]) continue;
            observations.clear();
            observations.push_back({std::int32_t(i), std::int32_t(k), kNoEntry});
            if (scanWalk)
                walkScans(i, hits[k]);
            else
                walkAll(i, hits[k]);
        }
    }
    removeTakenHits();
}

}  // namespace

void PrecursorMatcher::findPersistentPeptides() {
    peptides.clear();
    removedPeptides.clear();
    {
        Finder finder(*this);
        finder.run();
    }
    std::printf("Persistent PIDs: %zu\n", peptides.size());

    std::vector<PersistentPeptide> kept;
    for (PersistentPeptide& p : peptides) {
        if (double(p.lastRetentionTime) - double(p.firstRetentionTime) > contaminantTime)
            removedPeptides.push_back(std::move(p));
        else
            kept.push_back(std::move(p));
    }
    std::printf("After removing contaminants: %zu\n", kept.size());

    peptides.clear();
    for (PersistentPeptide& p : kept) {
        if (p.monoMass < minMass || p.monoMass > maxMass)
            removedPeptides.push_back(std::move(p));
        else
            peptides.push_back(std::move(p));
    }
    // The masses as an output stream prints a double by default.
    std::printf("From range %g to %g: %zu\n", minMass, maxMass, peptides.size());
}
