#pragma once
// The counts of the matching phase and the run report printed from them;
// the retention times and precursors seen, for the warnings at the end.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "assign/PrecursorMatcher.h"

struct RunSummary;

// Where the spectra went, counted as the phase routes them.
struct MatchCounts {
    std::int32_t chargeHistogram[10] = {};  // [0]: spectra without candidates; [z]: precursors of charge z
    std::int64_t chargeOutOfRange = 0;      // precursors of a charge outside 1 to 9
    std::int32_t noParentScans = 0, singleParentScans = 0, multiParentScans = 0, singles = 0, doublesTotal = 0;
    // One report row per block of spectra: how many went to Neg and to Pos.
    std::vector<std::pair<std::int32_t, std::int32_t>> blockRows;
    std::int32_t blockNeg = 0, blockPos = 0, total = 0;

    void noteNeg();
    // A Pos spectrum with the candidates left after duplicate removal.
    void notePos(const PrecursorMatcher& m);
};

// Retention times and precursors seen while matching.
struct DataSummary {
    std::int64_t spectra = 0;
    std::int64_t outsideQvTimes = 0;  // outside the QV file's times widened by -t
    std::int64_t zeroPrecursor = 0;
    double firstTime = INFINITY;
    double lastTime = -INFINITY;

    // `earliest` and `latest`: the QV file's times widened by -t.
    void note(const ScanSpectrum& s, double earliest, double latest);
};

// The run report: the three counts, the table of blocks, the charges.
void printRunReport(const MatchCounts& c);

// Warnings about a data file that does not seem to belong to the QV file
// (its times outside the QV file's, in another unit, or no precursors).
void warnAboutData(const PrecursorMatcher& m, const char* dataPath, const DataSummary& d, double qvFirst,
                   double qvLast, RunLog& log);

// The phase's figures in the run summary.
void noteMatching(RunSummary& r, const MatchCounts& c, const DataSummary& d, std::int64_t pos, std::int64_t neg);
