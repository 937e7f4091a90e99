/*
 * Keeps the tallies of the matching phase and turns them into the printed report, the run summary
 * and warnings about mismatched input. Each spectrum adds to MatchCounts through noteNeg or
 * notePos, which both end in endSpectrum, while DataSummary::note gathers times and precursors
 * separately. The output functions only read these totals, so they belong after the last spectrum.
 */
#include "assign/RunReport.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "assign/RunSummary.h"

namespace {

constexpr int kReportBlock = 1000;  // spectra per row of the report table

// Must run after blockNeg or blockPos was raised, or the 1000th spectrum would land in the next
// row. After 2500 spectra there are two stored rows, and 500 spectra remain in the open block.
void endSpectrum(MatchCounts& c) {
    if (++c.total % kReportBlock == 0) {
        c.blockRows.emplace_back(c.blockNeg, c.blockPos);
        c.blockNeg = c.blockPos = 0;
    }
}

std::string shortNumber(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Units of time: runs are minutes to a few hours long, so times beyond this
// are taken for seconds.
constexpr double kSecondsBeyond = 300;

}  // namespace

// The precursor check stands alone, but at most one of the two time warnings is given, because the
// first returns.
void warnAboutData(const PrecursorMatcher& m, const char* dataPath, const DataSummary& d, double qvFirst,
                   double qvLast, RunLog& log) {
    if (d.spectra == 0) return;
    const std::string data(dataPath);
    const std::string& qv = m.resultsPath;
    // Strictly more than half: of 10 spectra, 5 do not warn but 6 do.
    if (d.zeroPrecursor * 2 > d.spectra) {
        log.warning(data, std::to_string(d.zeroPrecursor) + " of " + std::to_string(d.spectra) + " spectra of " +
                              data + " have precursor m/z 0 and cannot be matched; the file seems to have been " +
                              "converted without precursor values: convert it again from the original data.");
    }
    // A negative -t has had its own warning.
    if (!std::isfinite(qvFirst) || !std::isfinite(d.firstTime) || rtWindow < 0) return;
    if (d.outsideQvTimes * 2 > d.spectra) {
        std::string text = std::to_string(d.outsideQvTimes) + " of " + std::to_string(d.spectra) + " spectra of " +
                           data + " (retention times " + shortNumber(d.firstTime) + " to " +
                           shortNumber(d.lastTime) + ") lie outside the retention times of the QV file " + qv +
                           " (" + shortNumber(qvFirst) + " to " + shortNumber(qvLast) + ", widened by -t " +
                           shortNumber(rtWindow) + ").";
        // Compares the last times to guess the units: 5400 against 90 gives 60, seconds against
        // minutes. A qvLast of 0 or less gives 0, which matches neither unit range.
        double ratio = qvLast > 0 ? d.lastTime / qvLast : 0;
        if (d.firstTime == 0 && d.lastTime == 0) {
            text += " The data file's spectra carry no retention time (all are 0): convert it again with them.";
        } else if (ratio > 30 && ratio < 120) {
            text += " The data file seems to give seconds and the QV file minutes (ratio " + shortNumber(std::round(ratio * 10) / 10) +
                    "): give a QV file in seconds, with -t 30 -c 1800 for the default windows.";
        } else if (ratio > 1.0 / 120 && ratio < 1.0 / 30) {
            // 10 / ratio inverts the ratio and keeps one decimal: 1/60 gives 600, printed as 60.
            text += " The QV file seems to give seconds and the data file minutes (ratio " +
                    shortNumber(std::round(10 / ratio) / 10) + "): give a QV file in minutes, or a data file in seconds with -t " +
                    shortNumber(rtWindow * 60) + " -c " + shortNumber(m.contaminantTime * 60) + ".";
        } else {
            text += " The two files may not come from the same run.";
        }
        log.warning(data, text);
        return;
    }
    // Reached when the two files mostly agree in time, so both may be in seconds while the window
    // still has a size meant for minutes.
    if (qvLast > kSecondsBeyond && d.lastTime > kSecondsBeyond && rtWindow < 5) {
        log.warning(data, "The retention times of " + qv + " and " + data + " seem to be in seconds (up to " +
                              shortNumber(std::max(qvLast, d.lastTime)) + "), but -t " + shortNumber(rtWindow) +
                              " and -c " + shortNumber(m.contaminantTime) +
                              " are read in that unit too: for the default windows in seconds give -t " +
                              shortNumber(rtWindow * 60) + " -c " + shortNumber(m.contaminantTime * 60) + ".");
    }
}

void MatchCounts::noteNeg() {
    ++noParentScans;
    ++chargeHistogram[0];
    ++blockNeg;
    endSpectrum(*this);
}

// Expects at least one candidate, since a count of 0 would be taken for a multiple; spectra
// without any go to noteNeg.
void MatchCounts::notePos(const PrecursorMatcher& m) {
    const std::size_t k = m.candidates.size();
    if (k == 1) {
        ++singleParentScans;
        ++singles;
    } else {
        ++multiParentScans;
        // Adds candidates, not spectra: one spectrum with three adds 3.
        doublesTotal += std::int32_t(k);
    }
    ++blockPos;
    endSpectrum(*this);
    for (std::int32_t index : m.candidates) {
        std::int32_t z = m.candidateInfo[std::size_t(index)].charge;  // the compact copy, in cache
        // Charge 0 counts as out of range, which keeps slot 0 for spectra without candidates.
        if (z >= 1 && z <= 9)
            ++chargeHistogram[z];
        else
            ++chargeOutOfRange;
    }
}

void DataSummary::note(const ScanSpectrum& s, double earliest, double latest) {
    ++spectra;
    const double time = s.retentionTime;
    // Two separate tests, because the first spectrum has to set both limits. A NaN time changes
    // neither.
    if (time < firstTime) firstTime = time;
    if (time > lastTime) lastTime = time;
    // Negated so that a NaN time counts as outside.
    if (!(time >= earliest && time <= latest)) ++outsideQvTimes;
    if (s.precursorMz == 0) ++zeroPrecursor;
}

void printRunReport(const MatchCounts& c) {
    std::printf("%d scans had no visible parental distribution.\n", c.noParentScans);
    std::printf("%d scans had a single parental distribution.\n", c.singleParentScans);
    std::printf("%d scans had multiple possible parental distributions.\n", c.multiParentScans);
    std::fputs("\nScan:\tNeg\tPos\n", stdout);
    for (std::size_t b = 0; b < c.blockRows.size(); ++b)
        std::printf("%d\t%d\t%d\n", int(b + 1) * kReportBlock, c.blockRows[b].first, c.blockRows[b].second);
    // The open block, labelled with the true total; after an exact multiple of 1000 it shows
    // zeros.
    std::printf("%d\t%d\t%d\n", c.total, c.blockNeg, c.blockPos);
    std::printf("\nUnknown charge: %d\n", c.chargeHistogram[0]);
    for (int z = 1; z <= 9; ++z) std::printf("+%d: %d\n", z, c.chargeHistogram[z]);
    std::printf("%d singles and %d doubles total.\n", c.singles, c.doublesTotal);
    std::fflush(stdout);
}

void noteMatching(RunSummary& r, const MatchCounts& c, const DataSummary& d, std::int64_t pos, std::int64_t neg) {
    r.spectra = d.spectra;
    // Without spectra the times are still infinite, so the summary keeps its own values.
    if (d.spectra > 0) r.dataRtMin = d.firstTime, r.dataRtMax = d.lastTime;
    r.pos = pos;
    r.neg = neg;
    r.noPrecursor = c.noParentScans;
    r.singlePrecursor = c.singleParentScans;
    r.multiplePrecursors = c.multiParentScans;
    for (int z = 0; z < 10; ++z) r.chargeHistogram[z] = c.chargeHistogram[z];
    r.chargeOutOfRange = c.chargeOutOfRange;
    r.completed = true;
}
