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
// mass, and taken hits are marked instead of being erased. Two walks:
// - short gap limits (ScanWalk.cpp): the scans are taken one by one, and
//   every run still open takes its step in the newest; only the scans that
//   open runs may still take hits from are indexed. A scan loses its taken
//   hits once no run can take any more of them;
// - long or no gap limit (AllScansWalk.cpp): one index over all scans, from
//   which a run collects all its later matches at once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "assign/PrecursorMatcher.h"

namespace persistence {

// One hit of a run: its scan and its place in the scan's hits as the walk
// holds them.
struct Observation {
    std::int32_t scan;
    std::int32_t hit;
};

// The record of a run, built observation by observation in scan order, so
// that a walk need not keep the hits of a run until it ends.
class PeptideBuilder {
  public:
    void add(const PrecursorMatcher& m, std::size_t scan, const IsotopeHit& hit);
    // The record of the observations added (at least one); the builder is
    // then empty again, and keeps its memory.
    PersistentPeptide finish(const PrecursorMatcher& m);
    // Forgets the observations added, keeping the memory.
    void clear();

  private:
    double massSum = 0;
    float apexIntensity = 0;
    float intensitySum = 0;
    std::size_t firstScan = 0, lastScan = 0, apexScan = 0;  // indices into m.scans
    std::int32_t charge = 0;
    TextRef annotation;  // of the first observation
    double firstMass = 0, lastMass = 0, apexMass = 0, apexMz = 0, apexScore = 0;
    float firstIntensity = 0, lastIntensity = 0;
    std::vector<ProfilePoint> profile;
};

// The record of a run of at least one observation, in scan order.
PersistentPeptide summarise(const PrecursorMatcher& m, const std::vector<Observation>& run);

// Gap limits up to this many scans walk scan by scan.
constexpr double kScanWalkGapMax = 16;

// The two walks; both append the persistent peptides to `found` in the order
// found and take their hits out of m.scans. A deque: it grows without moving
// the records.
void walkScanByScan(PrecursorMatcher& m, std::deque<PersistentPeptide>& found);
void walkAllScans(PrecursorMatcher& m, std::deque<PersistentPeptide>& found);

// The walk that suits m.gapLimit.
std::deque<PersistentPeptide> findRuns(PrecursorMatcher& m);

// Whether the scan-by-scan walk serves m.gapLimit, so that the scans may be
// walked as they are read (ScanStream).
bool walksScanByScan(const PrecursorMatcher& m);

// The scan-by-scan walk fed one scan at a time, as a reader appends them to
// m.scans: its peptides are those walkScanByScan finds in the scans given,
// and each scan loses its taken hits as soon as no run can take any more
// of them, so that the hits of a file need not all be held at once. For
// gap limits where walksScanByScan(m) holds.
class ScanStream {
  public:
    explicit ScanStream(PrecursorMatcher& m);
    ~ScanStream();
    ScanStream(const ScanStream&) = delete;
    ScanStream& operator=(const ScanStream&) = delete;

    // m.scans.back() is a new scan: every run goes as far as it can. `next`
    // is emptied, and may get the memory of a list the walk is done with,
    // for the reader's next scan. Each scan's list is cut to its exact size
    // once the walk is done with it, or emptied (m.keepUntakenHits false).
    void addScan(std::vector<IsotopeHit>& next);
    // At the end of the scans: the runs still open end, and the peptides
    // found are appended to `found` in the order walkScanByScan gives.
    void finish(std::deque<PersistentPeptide>& found);

  private:
    struct Walk;
    std::unique_ptr<Walk> walk;
};

}  // namespace persistence
