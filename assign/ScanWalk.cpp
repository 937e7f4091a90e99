// The walk for short gap limits, scan by scan. The runs are the same as if
// each were walked to its end before the next one starts, in start order:
// when a new scan comes, every open run takes its step in it, in start
// order, and then the scan's untaken hits start new runs. A run's step
// depends only on the hits that earlier runs took; a run takes for good once
// it has enough observations to be persistent. A step whose choice is a hit
// that an earlier, still undecided run holds waits, and with it every later
// run and start, until that run is decided (a later step of earlier runs, or
// their end, decides it). So only the scans from the oldest one that a run
// may still take from, or that holds undecided hits, are indexed: each by
// charge and mass (hits of NaN mass, which match nothing, after them), with
// each hit's claim beside it. A scan that no run can take from any more
// loses its taken hits, in a list of exact size.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "assign/MassSearch.h"
#include "assign/PersistenceWalk.h"

namespace persistence {

using namespace masssearch;

namespace {

// A charge's hits in a scan, and a directory of them by mass: a mass m lies
// in cell floor((m - origin) * scale), and cells[cell + c] is the first
// place (from `begin`) whose mass lies in cell c or a later one, for the
// cells 0 to n of the charge's n places. Every mass in an earlier cell than
// another mass is smaller than it (each operation rounds monotonically).
// A scale of 0: no directory.
struct ChargeSpan {
    std::int32_t charge;
    std::uint32_t begin;  // first sorted place of this charge in the scan
    std::uint32_t cell;   // its first cell in ScanIndex::cells
    double origin;
    double scale;
};

struct SortEntry {
    double mass;
    std::uint32_t place;  // in the scan's list
};

// A hit's claim: free, taken by a persistent run, or held by the undecided
// run of that slot. 32 bits are plenty: a scan of 2^32 hits would fill 160 GB.
constexpr std::uint32_t kFree = 0xffffffffu;
constexpr std::uint32_t kTaken = 0xfffffffeu;
constexpr std::size_t kScanHitsMax = kTaken;  // a run's slot is below it, and the peptides found too
// The places from a cell's first one that are compared with the window's
// low end at once, without branches; beyond them a search takes over.
constexpr std::size_t kNearPlaces = 8;
// The common charges 0 to kDirectCharges - 1 find their span directly.
constexpr std::int32_t kDirectCharges = 8;
constexpr std::uint32_t kNoSpan = ~std::uint32_t(0);

// One scan that runs may still take hits from.
struct ScanIndex {
    std::vector<SortEntry> entries;       // by charge, then mass; NaN masses last
    std::vector<ChargeSpan> spans;        // by charge, then a sentinel
    std::vector<std::uint32_t> cells;     // the spans' directories
    std::uint32_t direct[kDirectCharges];  // span of the charges 0 to 7, or kNoSpan
    std::vector<std::uint32_t> claim;     // by list place
    std::size_t undecided = 0;            // claims held by undecided runs
};

// What a step reads comes first, in one cache line: every open run takes a
// step in every scan.
struct alignas(64) Run {
    double ref = 0;
    MassWindow window;
    std::size_t frontier = 0;  // the next scan to search
    std::uint32_t matches = 0;
    std::int32_t charge = 0;
    std::int32_t misses = 0;
    bool persistent = false;
    bool ended = false;
    std::uint64_t serial = 0;  // start order
    std::vector<Observation> held;  // scan and list place of the hits held while undecided
    PeptideBuilder summary;         // once persistent
};

struct ScanWalk {
    PrecursorMatcher& m;
    double tolerance;
    std::size_t scanCount;
    // Scans [oldest, oldest + held) in a ring: scan j at j & (ring.size() - 1).
    // Indexes of finished scans stay for their memory.
    std::vector<ScanIndex> ring = std::vector<ScanIndex>(16);
    std::size_t oldest = 0;
    std::size_t held = 0;
    std::vector<Run> pool;
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::uint32_t> open;  // slots of the runs not yet removed, start order
    std::uint64_t serials = 0;
    std::size_t nextStartScan = 0;  // the next hit that may start a run
    std::size_t nextStartHit = 0;
    std::deque<PersistentPeptide> found;  // in the order the runs ended
    std::vector<std::pair<std::uint64_t, std::size_t>> foundOrder;  // serial, index in found

    // Scratch of indexing.
    std::vector<std::int32_t> charges;                // of one scan, distinct, ascending
    std::vector<std::int32_t> slotOfCharge = std::vector<std::int32_t>(256, -1);  // by charge + 128; -1 between scans
    std::vector<std::uint32_t> slotOfHit;
    std::vector<std::uint32_t> counts;
    // Fed by a reader: the lists of the scans that leave the window serve
    // the reader's next scans, so that their memory is touched once.
    bool recycle = false;
    bool dropUntaken = false;  // the scans lose their untaken hits too
    std::vector<std::vector<IsotopeHit>> spares;  // empty, with their capacity

    ScanWalk(PrecursorMatcher& matcher) : m(matcher), tolerance(matcher.persistPpm), scanCount(matcher.scans.size()) {}

    void run(std::deque<PersistentPeptide>& out);
    void collect(std::deque<PersistentPeptide>& out);  // the peptides found, in start order
    ScanIndex& scan(std::size_t j) { return ring[j & (ring.size() - 1)]; }
    void addScan(std::size_t j);
    void advance(std::size_t newest, bool atEnd);
    bool catchUp(std::uint32_t slot, std::size_t limit, bool atEnd);
    bool step(Run& r, std::uint32_t slot);
    void observe(Run& r, std::uint32_t slot, std::size_t j, std::uint32_t place);
    void decide(Run& r);
    void end(Run& r);
    std::uint32_t startRun(std::size_t j, std::uint32_t place);
    void finishScans();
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

// The span of this charge in the scan; nullptr when the scan has none.
const ChargeSpan* spanOf(const ScanIndex& x, std::int32_t charge) {
    if (charge >= 0 && charge < kDirectCharges) {
        std::uint32_t k = x.direct[charge];
        return k == kNoSpan ? nullptr : x.spans.data() + k;
    }
    const ChargeSpan* span = x.spans.data();
    const ChargeSpan* last = x.spans.data() + x.spans.size() - 1;  // the sentinel
    if (last - span <= 8) {
        while (span < last && span->charge < charge) ++span;
    } else {
        span = std::lower_bound(span, last, charge, [](const ChargeSpan& c, std::int32_t z) { return c.charge < z; });
    }
    return span == last || span->charge != charge ? nullptr : span;
}

// The directory of a span that ends before place `end`; the masses are
// sorted and not NaN. Cells are as many as places, over the span's masses;
// a scale a little below that keeps the top mass out of cell n.
void indexByMass(ScanIndex& x, ChargeSpan& span, std::uint32_t end) {
    const SortEntry* e = x.entries.data();
    const std::size_t n = end - span.begin;
    span.cell = std::uint32_t(x.cells.size());
    span.origin = e[span.begin].mass;
    const double range = e[end - 1].mass - span.origin;
    span.scale = range > 0 && std::isfinite(range) ? (double(n) - 0.5) / range : 0;
    if (!(span.scale > 1e-300) || !std::isfinite(span.scale)) span.scale = 0;
    x.cells.resize(x.cells.size() + n + 1);  // zeros
    std::uint32_t* cells = x.cells.data() + span.cell;
    // The places of each cell counted one cell on, then summed up.
    cells[0] = span.begin;
    if (span.scale == 0) {
        cells[1] = std::uint32_t(n);
    } else {
        for (std::uint32_t at = span.begin; at < end; ++at)
            ++cells[std::size_t((e[at].mass - span.origin) * span.scale) + 1];
    }
    for (std::size_t c = 1; c <= n; ++c) cells[c] += cells[c - 1];
}

void ScanWalk::addScan(std::size_t j) {
    if (held == ring.size()) {
        std::vector<ScanIndex> wider(2 * ring.size());
        for (std::size_t k = oldest; k < oldest + held; ++k) wider[k & (wider.size() - 1)] = std::move(scan(k));
        ring.swap(wider);
    }
    ++held;
    ScanIndex& x = scan(j);
    const std::vector<IsotopeHit>& hits = m.scans[j].hits;
    const std::size_t size = hits.size();
    x.undecided = 0;
    x.claim.assign(size, kFree);
    x.entries.resize(size);
    x.spans.clear();
    std::fill(std::begin(x.direct), std::end(x.direct), kNoSpan);
    slotOfHit.resize(size);
    // Scatter by charge (a scan holds a handful of charges), then sort each
    // charge by mass. The order of equal masses does not matter: a step
    // takes the lowest list place among all matches.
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
    for (std::size_t c = 0; c < charges.size(); ++c) {
        if (charges[c] >= 0 && charges[c] < kDirectCharges) x.direct[charges[c]] = std::uint32_t(c);
        x.spans.push_back({charges[c], counts[c], 0, 0, 0});
    }
    x.spans.push_back({0, counts[nanSlot], 0, 0, 0});
    for (std::int32_t z : charges)
        if (z >= -128 && z <= 127) slotOfCharge[std::size_t(z + 128)] = -1;
    for (std::size_t k = 0; k < size; ++k) x.entries[counts[slotOfHit[k]]++] = {hits[k].monoMass, std::uint32_t(k)};
    std::uint32_t from = 0;
    for (std::size_t c = 0; c < charges.size(); ++c) {
        sortNearlySorted(x.entries.data() + from, x.entries.data() + counts[c]);
        from = counts[c];
    }
    x.cells.clear();
    for (std::size_t c = 0; c < charges.size(); ++c) indexByMass(x, x.spans[c], x.spans[c + 1].begin);
}

// A step of run r in scan r.frontier: the untaken hit that comes first in
// list order among those that continue the run. False, and nothing changed,
// when an undecided earlier run holds a match before every free one.
bool ScanWalk::step(Run& r, std::uint32_t slot) {
    const std::size_t j = r.frontier;
    ScanIndex& x = scan(j);
    std::uint32_t bestPlace = kFree;  // above every place
    std::uint32_t heldPlace = kFree;
    if (const ChargeSpan* span = spanOf(x, r.charge)) {
        const SortEntry* e = x.entries.data();
        const std::uint32_t* claim = x.claim.data();
        auto consider = [&](std::size_t at) {
            std::uint32_t place = e[at].place;
            std::uint32_t c = claim[place];
            if (c == kFree)
                bestPlace = std::min(bestPlace, place);
            else if (c != kTaken)
                heldPlace = std::min(heldPlace, place);
        };
        const std::size_t lo = span[0].begin, hi = span[1].begin;
        if (r.window.plain) {
            // Masses from window.low up to window.high, tested one by one;
            // the first of them is counted from the first place of the
            // cell of window.low: every place before it lies below.
            const double low = r.window.low;
            auto below = [&](std::size_t at) { return e[at].mass < low; };
            const std::size_t size = hi - lo;
            std::size_t at;
            if (size >= kNearPlaces) {
                std::size_t first = lo;
                if (span->scale != 0) {
                    double cell = std::clamp((low - span->origin) * span->scale, 0.0, double(size));
                    first = std::min<std::size_t>(x.cells[span->cell + std::size_t(cell)], hi - kNearPlaces);
                }
                std::size_t count = 0;
                for (std::size_t k = 0; k < kNearPlaces; ++k) count += below(first + k);
                at = first + count;
                if (count == kNearPlaces && at < hi) at = partitionNearLow(at, hi, below);
            } else {
                at = lo;
                for (std::size_t k = lo; k < hi; ++k) at += below(k);
            }
            for (; at < hi && e[at].mass <= r.window.high; ++at)
                if (withinPpm(r.ref, e[at].mass, tolerance)) consider(at);
        } else {
            MatchRanges g = matchRanges(lo, hi, [e](std::size_t at) { return e[at].mass; }, r.ref, tolerance);
            for (std::size_t at = g.begin0; at < g.end0; ++at) consider(at);
            for (std::size_t at = g.begin1; at < g.end1; ++at) consider(at);
        }
    }
    if (heldPlace < bestPlace) return false;
    r.frontier = j + 1;
    if (bestPlace != kFree) {
        observe(r, slot, j, bestPlace);
        ++r.matches;
        r.misses = 0;
        if (!r.persistent && double(r.matches) >= m.minScans - 1) decide(r);
    } else {
        ++r.misses;
        if (double(r.misses) == m.gapLimit) end(r);
    }
    return true;
}

void ScanWalk::observe(Run& r, std::uint32_t slot, std::size_t j, std::uint32_t place) {
    ScanIndex& x = scan(j);
    if (r.persistent) {
        x.claim[place] = kTaken;
        r.summary.add(m, j, m.scans[j].hits[place]);
    } else {
        x.claim[place] = slot;
        ++x.undecided;
        r.held.push_back({std::int32_t(j), std::int32_t(place)});
    }
}

// The run is persistent: what it holds it takes, and its record is begun
// (most runs never get this far).
void ScanWalk::decide(Run& r) {
    r.persistent = true;
    for (const Observation& o : r.held) {
        ScanIndex& x = scan(std::size_t(o.scan));
        x.claim[std::size_t(o.hit)] = kTaken;
        --x.undecided;
        r.summary.add(m, std::size_t(o.scan), m.scans[std::size_t(o.scan)].hits[std::size_t(o.hit)]);
    }
    r.held.clear();
}

// The run's walk is over: a persistent run is kept, another lets go of its
// hits.
void ScanWalk::end(Run& r) {
    r.ended = true;
    if (r.persistent) {
        foundOrder.emplace_back(r.serial, found.size());
        found.push_back(r.summary.finish(m));
        return;
    }
    for (const Observation& o : r.held) {
        ScanIndex& x = scan(std::size_t(o.scan));
        x.claim[std::size_t(o.hit)] = kFree;
        --x.undecided;
    }
    r.held.clear();
}

std::uint32_t ScanWalk::startRun(std::size_t j, std::uint32_t place) {
    std::uint32_t slot;
    if (freeSlots.empty()) {
        slot = std::uint32_t(pool.size());
        pool.emplace_back();
    } else {
        slot = freeSlots.back();
        freeSlots.pop_back();
    }
    Run& r = pool[slot];
    const IsotopeHit& h = m.scans[j].hits[place];
    r.serial = serials++;
    r.charge = h.charge;
    r.ref = h.monoMass;
    r.window = massWindow(h.monoMass, tolerance);
    r.frontier = j + 1;
    r.matches = 0;
    r.misses = 0;
    r.ended = false;
    r.persistent = false;
    observe(r, slot, j, place);
    if (double(0) >= m.minScans - 1) decide(r);
    return slot;
}

// Steps the run through the scans before `limit`; at the end of the scans
// the run ends. False when a step must wait.
bool ScanWalk::catchUp(std::uint32_t slot, std::size_t limit, bool atEnd) {
    Run& r = pool[slot];
    while (!r.ended && r.frontier < limit)
        if (!step(r, slot)) return false;
    if (!r.ended && atEnd) end(r);
    return true;
}

// Every run and start that can go on goes as far as the newest scan.
void ScanWalk::advance(std::size_t newest, bool atEnd) {
    const std::size_t limit = newest + 1;
    bool waiting = false;
    // Runs that end leave `open` as they end (only a run that steps can
    // end), while their record is at hand; their slots serve the next runs.
    constexpr std::size_t kAhead = 4;  // runs lie apart in the pool: fetch ahead
    std::size_t kept = 0;
    for (std::size_t a = 0; a < open.size(); ++a) {
        const std::uint32_t slot = open[a];
        if (!waiting) {
            if (a + kAhead < open.size()) __builtin_prefetch(&pool[open[a + kAhead]]);
            waiting = !catchUp(slot, limit, atEnd);
            if (pool[slot].ended) {
                freeSlots.push_back(slot);
                continue;
            }
        }
        open[kept++] = slot;
    }
    open.resize(kept);
    while (!waiting && nextStartScan < limit) {
        const std::size_t j = nextStartScan;
        const std::size_t size = m.scans[j].hits.size();
        while (!waiting && nextStartHit < size) {
            const std::uint32_t place = std::uint32_t(nextStartHit);
            const std::uint32_t c = scan(j).claim[place];
            if (c == kTaken) {
                ++nextStartHit;
                continue;
            }
            if (c != kFree) {
                waiting = true;
                break;
            }
            ++nextStartHit;
            std::uint32_t slot = startRun(j, place);
            waiting = !catchUp(slot, limit, atEnd);
            if (pool[slot].ended)
                freeSlots.push_back(slot);
            else
                open.push_back(slot);
        }
        if (waiting) break;
        ++nextStartScan;
        nextStartHit = 0;
    }
    finishScans();
}

// Scans that no run can take from any more, and that hold no undecided
// claims, lose their taken hits and leave the window.
void ScanWalk::finishScans() {
    std::size_t reach = nextStartScan;
    for (std::uint32_t slot : open) reach = std::min(reach, pool[slot].frontier);
    while (held > 0 && oldest < reach && scan(oldest).undecided == 0) {
        ScanIndex& x = scan(oldest);
        std::vector<IsotopeHit>& hits = m.scans[oldest].hits;
        std::size_t kept = 0;
        for (std::uint32_t c : x.claim) kept += c != kTaken;
        if (dropUntaken) {
            m.hitsDropped += kept;
            spares.emplace_back().swap(hits);
            spares.back().clear();
        } else if (kept != hits.size() || (recycle && hits.capacity() != kept)) {
            // Moved up in place without branches, then copied at exact size.
            std::size_t to = 0;
            for (std::size_t k = 0; k < hits.size(); ++k) {
                hits[to] = hits[k];
                to += x.claim[k] != kTaken;
            }
            std::vector<IsotopeHit> left(hits.begin(), hits.begin() + std::ptrdiff_t(kept));
            hits.swap(left);
            if (recycle) {
                left.clear();
                spares.push_back(std::move(left));
            }
        }
        --held;
        ++oldest;
    }
}

void ScanWalk::run(std::deque<PersistentPeptide>& out) {
    for (std::size_t j = 0; j < scanCount; ++j) {
        addScan(j);
        advance(j, j + 1 == scanCount);
    }
    collect(out);
}

void ScanWalk::collect(std::deque<PersistentPeptide>& out) {
    // Runs end out of start order: the records are put back into it, in
    // place, one cycle of the permutation at a time, so that they are never
    // held twice.
    std::sort(foundOrder.begin(), foundOrder.end());
    constexpr std::size_t kPlaced = ~std::size_t(0);
    for (std::size_t start = 0; start < foundOrder.size(); ++start) {
        if (foundOrder[start].second == kPlaced) continue;
        // Place p gets the record at foundOrder[p].second.
        PersistentPeptide moving = std::move(found[start]);
        std::size_t p = start;
        for (;;) {
            const std::size_t from = foundOrder[p].second;
            foundOrder[p].second = kPlaced;
            if (from == start) break;
            found[p] = std::move(found[from]);
            p = from;
        }
        found[p] = std::move(moving);
    }
    if (out.empty()) {
        out.swap(found);
    } else {
        for (PersistentPeptide& p : found) out.push_back(std::move(p));
    }
    foundOrder.clear();
    found.clear();
}

}  // namespace

void walkScanByScan(PrecursorMatcher& m, std::deque<PersistentPeptide>& found) {
    ScanWalk walk(m);
    walk.run(found);
}

struct ScanStream::Walk {
    ScanWalk walk;
};

ScanStream::ScanStream(PrecursorMatcher& m) : walk(new Walk{ScanWalk(m)}) {
    walk->walk.recycle = true;
    walk->walk.dropUntaken = !m.keepUntakenHits;
}
ScanStream::~ScanStream() = default;

// A step never depends on whether the scans end with the newest one: the
// runs that reach it wait there, and end when finish() tells them the scans
// are over, as they end when the whole list is walked at once.
void ScanStream::addScan(std::vector<IsotopeHit>& next) {
    ScanWalk& w = walk->walk;
    const std::size_t j = w.m.scans.size() - 1;
    w.addScan(j);
    w.advance(j, false);
    next.clear();
    if (!w.spares.empty()) {
        next.swap(w.spares.back());
        w.spares.pop_back();
    }
}

void ScanStream::finish(std::deque<PersistentPeptide>& found) {
    ScanWalk& w = walk->walk;
    if (!w.m.scans.empty()) w.advance(w.m.scans.size() - 1, true);
    w.collect(found);
}

bool walksScanByScan(const PrecursorMatcher& m) {
    return m.gapLimit >= 1 && m.gapLimit <= kScanWalkGapMax && m.gapLimit == std::floor(m.gapLimit);
}

std::deque<PersistentPeptide> findRuns(PrecursorMatcher& m) {
    std::deque<PersistentPeptide> found;
    std::size_t widest = 0, total = 0;
    for (const HitScan& s : m.scans) {
        widest = std::max(widest, s.hits.size());
        total += s.hits.size();
    }
    // The walk over all scans numbers hits with 32 bits.
    if ((walksScanByScan(m) || total >= 0xffffffffu) && widest < kScanHitsMax)
        walkScanByScan(m, found);
    else
        walkAllScans(m, found);
    return found;
}

}  // namespace persistence
