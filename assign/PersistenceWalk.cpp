// The walk over the scans: each hit that no persistent peptide has taken yet
// starts a run, in scan order and in list order within a scan.

#include <cmath>

#include "assign/PersistenceWalk.h"

namespace persistence {

PersistenceWalk::PersistenceWalk(PrecursorMatcher& matcher) : m(matcher), tolerance(matcher.persistPpm) {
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

void PersistenceWalk::removeTakenHits() {
    for (std::size_t j = 0; j < scanCount; ++j) {
        std::vector<IsotopeHit>& hits = m.scans[j].hits;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < hits.size(); ++k)
            if (!taken[offsets[j] + k]) hits[kept++] = hits[k];
        hits.resize(kept);
    }
}

void PersistenceWalk::run() {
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

void findRuns(PrecursorMatcher& m) {
    PersistenceWalk walk(m);
    walk.run();
}

}  // namespace persistence
