// The walk for long or no gap limits: one index over all scans, per charge,
// from which a run collects all its later matches at once; hits of scans that
// no run can reach any more and taken hits are skipped through "next alive"
// links.

#include <algorithm>
#include <cmath>
#include <utility>

#include "assign/MassSearch.h"
#include "assign/PersistenceWalk.h"

namespace persistence {

using namespace masssearch;

namespace {

struct AllScansWalk {
    PrecursorMatcher& m;
    std::deque<PersistentPeptide>& found;
    double tolerance;
    std::size_t scanCount;
    std::vector<std::size_t> offsets;  // id of the first hit of each scan; scanCount + 1 entries
    std::vector<std::uint8_t> taken;   // by hit id

    // Hits of non-NaN mass sorted by charge and mass, and the ranges of the
    // charges; then one more entry, where every link ends.
    struct Entry {
        double mass;
        std::uint32_t id;
        std::uint32_t nextAlive;  // union-find link, in the padding the mass leaves
    };
    static_assert(sizeof(Entry) == 16, "one entry per hit");
    std::vector<Entry> entries;
    std::vector<std::int32_t> chargeOf;        // distinct charges, ascending
    std::vector<std::size_t> chargeBegin;      // chargeOf.size() + 1 entries
    std::vector<std::uint32_t> positionOf;     // by hit id; kNoPosition for NaN masses
    static constexpr std::uint32_t kNoPosition = 0xffffffffu;

    std::vector<Observation> observations;
    std::vector<std::uint32_t> collected;

    AllScansWalk(PrecursorMatcher& matcher, std::deque<PersistentPeptide>& out)
        : m(matcher), found(out), tolerance(matcher.persistPpm), scanCount(matcher.scans.size()) {
        offsets.resize(scanCount + 1);
        std::size_t total = 0;
        for (std::size_t j = 0; j < scanCount; ++j) {
            offsets[j] = total;
            total += m.scans[j].hits.size();
        }
        offsets[scanCount] = total;
        taken.assign(total, 0);
    }

    void run();
    void buildGlobalIndex();
    void walk(std::size_t i, const IsotopeHit& start);
    std::uint32_t findAlive(std::uint32_t e);
    void kill(std::uint32_t id);
    void keepIfPersistent(std::size_t matches);
};

void AllScansWalk::buildGlobalIndex() {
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
    entries.resize(n + 1);  // and the last link's entry
    std::vector<std::size_t> fill(chargeBegin.begin(), chargeBegin.end() - 1);
    for (std::size_t j = 0; j < scanCount; ++j) {
        const std::vector<IsotopeHit>& hits = m.scans[j].hits;
        for (std::size_t k = 0; k < hits.size(); ++k) {
            if (std::isnan(hits[k].monoMass)) continue;
            std::size_t id = offsets[j] + k;
            entries[fill[slotOf[id]]++] = {hits[k].monoMass, std::uint32_t(id), 0};
        }
    }
    slotOf = {};
    for (std::size_t c = 0; c + 1 < chargeBegin.size(); ++c)
        std::sort(entries.begin() + std::ptrdiff_t(chargeBegin[c]), entries.begin() + std::ptrdiff_t(chargeBegin[c + 1]),
                  [](const Entry& x, const Entry& y) { return x.mass < y.mass; });

    // The sorted records serve as the index as they are: no copy of them is
    // held beside them at any time.
    positionOf.assign(total, kNoPosition);
    for (std::size_t e = 0; e < n; ++e) positionOf[entries[e].id] = std::uint32_t(e);
    for (std::size_t e = 0; e <= n; ++e) entries[e].nextAlive = std::uint32_t(e);
}

// The first alive index at or after e (the last entry's when none).
std::uint32_t AllScansWalk::findAlive(std::uint32_t e) {
    while (entries[e].nextAlive != e) {
        entries[e].nextAlive = entries[entries[e].nextAlive].nextAlive;
        e = entries[e].nextAlive;
    }
    return e;
}

void AllScansWalk::kill(std::uint32_t id) {
    std::uint32_t e = positionOf[id];
    if (e != kNoPosition) entries[e].nextAlive = e + 1;
}

void AllScansWalk::walk(std::size_t i, const IsotopeHit& start) {
    auto c = std::lower_bound(chargeOf.begin(), chargeOf.end(), start.charge);
    if (c == chargeOf.end() || *c != start.charge) {
        keepIfPersistent(0);
        return;
    }
    std::size_t lo = chargeBegin[std::size_t(c - chargeOf.begin())];
    std::size_t hi = chargeBegin[std::size_t(c - chargeOf.begin()) + 1];
    const Entry* sorted = entries.data();
    MatchRanges r = matchRanges(lo, hi, [sorted](std::size_t e) { return sorted[e].mass; }, start.monoMass, tolerance);
    collected.clear();
    auto collect = [&](std::size_t b, std::size_t end) {
        for (std::uint32_t e = findAlive(std::uint32_t(b)); e < end; e = findAlive(e + 1)) collected.push_back(sorted[e].id);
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
        observations.push_back({std::int32_t(scan), std::int32_t(id - offsets[scan])});
        ++matches;
        previous = scan;
    }
    keepIfPersistent(matches);
}

void AllScansWalk::keepIfPersistent(std::size_t matches) {
    if (!(double(matches) >= m.minScans - 1)) return;
    found.push_back(summarise(m, observations));
    for (const Observation& o : observations) {
        std::size_t id = offsets[std::size_t(o.scan)] + std::size_t(o.hit);
        taken[id] = 1;
        kill(std::uint32_t(id));
    }
}

void AllScansWalk::run() {
    buildGlobalIndex();
    for (std::size_t i = 0; i < scanCount; ++i) {
        // No run can reach this scan's hits any more.
        for (std::size_t id = offsets[i]; id < offsets[i + 1]; ++id) kill(std::uint32_t(id));
        const std::vector<IsotopeHit>& hits = m.scans[i].hits;
        for (std::size_t k = 0; k < hits.size(); ++k) {
            if (taken[offsets[i] + k]) continue;
            observations.clear();
            observations.push_back({std::int32_t(i), std::int32_t(k)});
            walk(i, hits[k]);
        }
        // No later run reads this scan's hits: it loses the taken ones now,
        // so that their memory serves the records of the peptides to come.
        std::vector<IsotopeHit>& done = m.scans[i].hits;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < done.size(); ++k) kept += !taken[offsets[i] + k];
        if (kept == done.size()) continue;
        std::vector<IsotopeHit> left;
        left.reserve(kept);
        for (std::size_t k = 0; k < done.size(); ++k)
            if (!taken[offsets[i] + k]) left.push_back(done[k]);
        done.swap(left);
    }
}

}  // namespace

void walkAllScans(PrecursorMatcher& m, std::deque<PersistentPeptide>& found) {
    AllScansWalk walk(m, found);
    walk.run();
}

}  // namespace persistence
