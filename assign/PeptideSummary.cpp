// The record of a persistent peptide, summarised from its observations.

#include "assign/PersistenceWalk.h"

namespace persistence {

PersistentPeptide summarise(const PrecursorMatcher& m, const std::vector<Observation>& run) {
    auto hitOf = [&m](Observation o) -> const IsotopeHit& {
        return m.scans[std::size_t(o.scan)].hits[std::size_t(o.hit)];
    };
    PersistentPeptide p;
    double massSum = 0;
    std::size_t apex = 0;
    float apexIntensity = 0;
    float intensitySum = 0;
    p.profile.reserve(run.size());
    constexpr std::size_t kAhead = 8;  // observations lie in different scans: fetch ahead
    for (std::size_t k = 0; k < run.size(); ++k) {
        if (k + kAhead < run.size()) __builtin_prefetch(&hitOf(run[k + kAhead]));
        const IsotopeHit& h = hitOf(run[k]);
        massSum += h.monoMass;
        if (apexIntensity < h.intensity) {
            apexIntensity = h.intensity;
            apex = k;
        }
        intensitySum = intensitySum + h.intensity;
        p.profile.push_back({m.scans[std::size_t(run[k].scan)].scanNumber, h.intensity});
    }
    const Observation first = run.front();
    const Observation last = run.back();
    const Observation top = run[apex];
    const HitScan& firstScan = m.scans[std::size_t(first.scan)];
    const HitScan& lastScan = m.scans[std::size_t(last.scan)];
    const HitScan& apexScan = m.scans[std::size_t(top.scan)];
    const IsotopeHit& firstHit = hitOf(first);
    const IsotopeHit& lastHit = hitOf(last);
    const IsotopeHit& apexHit = hitOf(top);
    p.label = firstScan.label;
    p.firstScan = firstScan.scanNumber;
    p.lastScan = lastScan.scanNumber;
    p.scanCount = std::int32_t(run.size());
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
    p.meanMass = massSum / double(run.size());
    p.firstIntensity = firstHit.intensity;
    p.lastIntensity = lastHit.intensity;
    return p;
}

}  // namespace persistence
