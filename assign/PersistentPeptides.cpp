// The persistent peptides of a run: the walk over the scans, then the
// contaminants and the peptides outside the mass range set aside, with the
// three report lines.

#include <cstdio>
#include <utility>
#include <vector>

#include "assign/PersistenceWalk.h"

void PrecursorMatcher::findPersistentPeptides() {
    peptides.clear();
    removedPeptides.clear();
    persistence::findRuns(*this);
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
