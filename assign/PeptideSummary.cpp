// The record of a persistent peptide, summarised from its observations.

#include "assign/PersistenceWalk.h"

namespace persistence {

// Calls must come in scan order, because the first and last values follow call order and nothing
// is sorted here.
void PeptideBuilder::add(const PrecursorMatcher& m, std::size_t scan, const IsotopeHit& hit) {
    // The first observation is the apex until one is more intense than
    // every one before it and than 0: the earliest on ties.
    const bool isFirst = profile.empty();
    // An empty profile marks a new run.
    if (isFirst) {
        firstScan = scan;
        charge = hit.charge;
        annotation = hit.annotation;
        firstMass = hit.monoMass;
        firstIntensity = hit.intensity;
    }
    massSum += hit.monoMass;
    // Strict comparison keeps the earliest apex: intensities 4, 9, 9 settle on the second
    // observation. If all are 0, the first stays the apex.
    const bool above = apexIntensity < hit.intensity;
    if (above) apexIntensity = hit.intensity;
    if (isFirst || above) {
        apexMass = hit.monoMass;
        apexMz = hit.basePeakMz;
        apexScore = hit.score;
        apexScan = scan;
    }
    intensitySum = intensitySum + hit.intensity;
    lastMass = hit.monoMass;
    lastIntensity = hit.intensity;
    lastScan = scan;
    profile.push_back({m.scans[scan].scanNumber, hit.intensity});
}

// Labels, scan numbers and times are looked up in m.scans by index, so those scans must still be
// in place; their hits are not read.
PersistentPeptide PeptideBuilder::finish(const PrecursorMatcher& m) {
    const HitScan& firstOf = m.scans[firstScan];
    const HitScan& lastOf = m.scans[lastScan];
    const HitScan& apexOf = m.scans[apexScan];
    PersistentPeptide p;
    p.label = firstOf.label;
    p.firstScan = firstOf.scanNumber;
    p.lastScan = lastOf.scanNumber;
    p.scanCount = std::int32_t(profile.size());
    p.charge = charge;
    p.monoMass = apexMass;
    p.basePeakMz = apexMz;
    p.apexIntensity = apexIntensity;
    p.intensitySum = intensitySum;
    p.apexRetentionTime = apexOf.retentionTime;
    p.firstRetentionTime = firstOf.retentionTime;
    p.lastRetentionTime = lastOf.retentionTime;
    p.score = apexScore;
    p.annotation = std::string(m.textOf(annotation));
    p.apexScan = apexOf.scanNumber;
    p.firstMass = firstMass;
    p.lastMass = lastMass;
    // Unweighted by intensity: masses 1000.0 and 1000.2 give 1000.1.
    p.meanMass = massSum / double(profile.size());
    p.firstIntensity = firstIntensity;
    p.lastIntensity = lastIntensity;
    // Copying instead of moving leaves the builder its grown buffer for the next run.
    p.profile.assign(profile.begin(), profile.end());  // exact size
    clear();
    return p;
}

// The other fields may keep old values, since the next add sees an empty profile and overwrites
// them.
void PeptideBuilder::clear() {
    profile.clear();
    massSum = 0;
    apexIntensity = 0;
    intensitySum = 0;
}

// Observations index the hit lists as they stand, so call this before taken hits are removed from
// them.
PersistentPeptide summarise(const PrecursorMatcher& m, const std::vector<Observation>& run) {
    auto hitOf = [&m](Observation o) -> const IsotopeHit& {
        return m.scans[std::size_t(o.scan)].hits[std::size_t(o.hit)];
    };
    PeptideBuilder b;
    constexpr std::size_t kAhead = 8;  // observations lie in different scans: fetch ahead
    for (std::size_t k = 0; k < run.size(); ++k) {
        // The bound keeps the look-ahead inside the run: with 10 observations, only k = 0 and 1
        // prefetch.
        if (k + kAhead < run.size()) __builtin_prefetch(&hitOf(run[k + kAhead]));
        b.add(m, std::size_t(run[k].scan), hitOf(run[k]));
    }
    return b.finish(m);
}

}  // namespace persistence
