// The persistent peptides of a run: the walk over the scans, then the
// contaminants and the peptides outside the mass range set aside, with the
// three report lines.

#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

#include "assign/PersistenceWalk.h"

void PrecursorMatcher::findPersistentPeptides() {
    peptides.clear();
    removedPeptides.clear();
    std::deque<PersistentPeptide> found;
    if (walkedWhileReading) {
        found.swap(foundWhileReading);
        walkedWhileReading = false;
    } else {
        found = persistence::findRuns(*this);
    }
    std::printf("Persistent PIDs: %zu\n", found.size());

    // Contaminants first, then the peptides outside the mass range, each in
    // the order found; the lists are sized exactly and the records moved
    // over one by one, so that they are never held twice.
    auto contaminant = [&](const PersistentPeptide& p) {
        return double(p.lastRetentionTime) - double(p.firstRetentionTime) > contaminantTime;
    };
    auto outOfRange = [&](const PersistentPeptide& p) { return p.monoMass < minMass || p.monoMass > maxMass; };
    std::size_t contaminants = 0, outside = 0;
    for (const PersistentPeptide& p : found) {
        if (contaminant(p))
            ++contaminants;
        else if (outOfRange(p))
            ++outside;
    }
    std::printf("After removing contaminants: %zu\n", found.size() - contaminants);

    peptides.reserve(found.size() - contaminants - outside);
    removedPeptides.reserve(contaminants + outside);
    std::vector<PersistentPeptide> outsideRange;
    outsideRange.reserve(outside);
    while (!found.empty()) {
        PersistentPeptide& p = found.front();
        if (contaminant(p))
            removedPeptides.push_back(std::move(p));
        else if (outOfRange(p))
            outsideRange.push_back(std::move(p));
        else
            peptides.push_back(std::move(p));
        found.pop_front();
    }
    for (PersistentPeptide& p : outsideRange) removedPeptides.push_back(std::move(p));
    // The masses as an output stream prints a double by default.
    std::printf("From range %g to %g: %zu\n", minMass, maxMass, peptides.size());
}
