#pragma once
// The walk that follows isotope distributions over consecutive MS1 scans.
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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assign/MassSearch.h"
#include "assign/PrecursorMatcher.h"

namespace persistence {

using masssearch::MassWindow;

// Gap limits up to this many scans walk scan by scan.
constexpr double kScanWalkGapMax = 16;
// A per-scan match range longer than this is searched in list order instead.
constexpr std::size_t kLinearSearchFrom = 32;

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

struct PersistenceWalk {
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

    explicit PersistenceWalk(PrecursorMatcher& matcher);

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

// Walks the scans and appends the persistent peptides to m.peptides, in the
// order found; takes their hits out of m.scans.
void findRuns(PrecursorMatcher& m);

}  // namespace persistence
