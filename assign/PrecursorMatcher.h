#pragma once
// The run object: the scans of the QV results file, the persistent peptides
// found in them, and the options of the run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "assign/CandidateKeys.h"
#include "assign/IsotopeHits.h"
#include "assign/PersistentPeptide.h"
#include "base/RunLog.h"
#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"

struct RunSummary;  // assign/RunSummary.h

// Process-wide run settings, set by the driver before any phase runs.
extern double exactPpm;   // -p, ppm tolerance of the exact precursor match
extern double rtWindow;   // -t, retention-time tolerance around a spectrum
extern bool exactMatch;   // -e, match the base isotope peak only

struct PrecursorMatcher {
    std::vector<HitScan> scans;
    std::vector<PersistentPeptide> peptides;
    std::vector<PersistentPeptide> removedPeptides;
    double persistPpm = 5.0;        // -r
    double contaminantTime = 30.0;  // -c, in the QV file's time unit
    double maxMass = 8000.0;        // -m, Da, inclusive
    double minMass = 600.0;         // -n, Da, inclusive
    double minScans = 3.0;          // -s plus one: least number of observations
    double gapLimit = 2.0;          // -g: missed scans that end a run (0 or less: never)
    // readResultsFile also walks the scans for persistent peptides as it
    // reads them, where the gap limit allows, so that the taken hits are
    // never all held; findPersistentPeptides then reports what it found.
    // The walk's options must be set before the read.
    bool findWhileReading = false;
    // With findWhileReading: false empties each scan's list of hits once
    // the walk is done with it (matching needs the peptides alone);
    // hitsDropped counts the untaken hits so dropped.
    bool keepUntakenHits = true;
    std::size_t hitsRead = 0;  // by the last readResultsFile, taken ones included
    std::size_t hitsDropped = 0;
    RunLog* log = &defaultRunLog();  // where the phases report
    std::string resultsPath;         // the QV results file read last, for messages

    bool annotatedMgf = false;       // -a: MGF outputs in the annotated layout
    std::int32_t threads = 1;        // -T: threads the matching phase may use (mzML outputs)
    RunSummary* summary = nullptr;   // -j: filled by the phases when given

    // Texts of the hits' annotations, referred to by IsotopeHit::annotation.
    std::string annotationPool;

    // The persistent peptides the walk during the read found, in the order
    // found, for findPersistentPeptides.
    std::deque<PersistentPeptide> foundWhileReading;
    bool walkedWhileReading = false;

    // Matching state, built by sortPeptides and buildMzLookup.
    std::vector<std::int32_t> mzLookup;    // 8001 entries once built; empty without peptides
    std::vector<std::int32_t> candidates;  // peptide indices for the current spectrum
    std::size_t exactOrdered = 0;          // peptides before the NaN base peak m/z values
    std::vector<CandidateInfo> candidateInfo;  // parallel to `peptides`
    // The peptides that can pass a test, by retention time: each is put in
    // every bin of timeBinWidth (from timeBinOrigin) that its open window
    // (firstRetentionTime - rtWindow, lastRetentionTime + rtWindow) touches,
    // so that a spectrum looks in the one bin of its time. Peptides that
    // would take more than a few bins form one more group, looked at by
    // every spectrum. Group g of the exact keys is exactBinned[exactBinStart[g]
    // ... exactBinStart[g + 1]), in the order of `peptides` (by base peak
    // m/z); group g of the wide keys likewise, sorted by lowEdge.
    std::vector<ExactKey> exactBinned;
    std::vector<std::size_t> exactBinStart;
    std::vector<WideKey> wideBinned;
    std::vector<std::size_t> wideBinStart;
    double timeBinOrigin = 0;
    double timeBinWidth = 1;
    std::size_t timeBins = 0;         // the bins; group timeBins holds the others
    double binnedWindow = 0;          // rtWindow when the bins were made
    bool timeBinsBuilt = false;

    // Replaces `scans` with the QV results file's scans (plain or gzip).
    // Prints a message line per malformed line (at most 10, then a count).
    // False when the file cannot be opened or read, or is no QV text (empty,
    // binary, XML, no scan line): "Problem reading file." on standard output,
    // the path and the reason in the log, `scans` left empty. A file without
    // isotope distributions gets a warning. With findWhileReading, the hits
    // the persistent peptides take are gone from `scans` already.
    bool readResultsFile(const char* path);
    // Replaces `peptides` and `removedPeptides`, takes their hits out of
    // `scans` (or takes what the walk during the read found); prints three
    // report lines.
    void findPersistentPeptides();

    // Sorts `peptides` by basePeakMz (stable; NaN keys last).
    void sortPeptides();
    // Fills mzLookup and the search keys from the sorted `peptides`.
    void buildMzLookup();
    // Fills the retention-time bins from `peptides` for the current rtWindow.
    void buildTimeBins();
    // The bin of time x (not NaN): never decreasing with x.
    std::size_t timeBinOf(double x) const {
        const double b = std::floor((x - timeBinOrigin) / timeBinWidth);
        return b > 0 ? std::size_t(std::min(b, double(timeBins - 1))) : 0;
    }
    // Replaces `candidates` with the peptides that fit the spectrum's
    // precursor m/z and retention time: exact-test hits first, then wide-test
    // hits, each in ascending index order.
    void findCandidates(const ScanSpectrum& spectrum);
    void removeDuplicateCandidates();

    // Keeps one candidate per charge and (M+H)+ and replaces the spectrum's
    // charge states with the candidates'. Call only with the candidates of
    // findCandidates.
    void assignChargeStates(ScanSpectrum& spectrum, bool mgfOutput);

    // The matching phase: reads the data file, writes Pos and Neg, prints the
    // report. Returns the run's exit status: 0, 1 when the log holds a
    // failure (the data file or an output could not be opened, which stops
    // the phase before any output is made; damage; a write error), -2 when an
    // output name names a format that cannot be written (its line printed,
    // nothing done). Each output is written to a temporary file and put in
    // place when the phase ends, unless a write to it failed.
    int matchSpectra(const char* dataPath, const char* posPath, const char* negPath);

    std::string_view textOf(TextRef ref) const {
        return std::string_view(annotationPool).substr(ref.offset(), ref.length());
    }
    std::string_view annotationOf(const IsotopeHit& hit) const { return textOf(hit.annotation); }
    // Stores `text` (cut to kTokenMax characters) in the pool.
    TextRef addAnnotation(std::string_view text);
};

// The format a Pos or Neg file name names by its last extension.
SpectrumFileFormat outputFormatFromName(const char* path);
