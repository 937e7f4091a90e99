// The record of a persistent peptide, summarised from its observations.

#include "assign/PersistenceWalk.h"

namespace persistence {

// `observations` holds the run; keeps it as a persistent peptide when it is
// long enough and takes its hits.
void PersistenceWalk::keepIfPersistent(std::size_t matches) {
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

}  // namespace persistence
