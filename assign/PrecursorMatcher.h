#pragma once
// The run object: the scans of the QV results file, the persistent peptides
// found in them, and the options of the run.

#include <cmath>
#include <cstdint>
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
    RunLog* log = &defaultRunLog();  // where the phases report
    std::string resultsPath;         // the QV results file read last, for messages

    bool annotatedMgf = false;       // -a: MGF outputs in the annotated layout
    RunSummary* summary = nullptr;   // -j: filled by the phases when given

    // Texts of the hits' annotations, referred to by IsotopeHit::annotation.
    std::string annotationPool;

    // Matching state, built by sortPeptides and buildMzLookup.
    std::vector<std::int32_t> mzLookup;    // 8001 entries once built; empty without peptides
    std::vector<std::int32_t> candidates;  // peptide indices for the current spectrum
    // removeDuplicateCandidates' room: the (M+H)+ text of each candidate.
    std::vector<std::string> candidateTexts;
    std::vector<ExactKey> exactKeys;       // parallel to `peptides`
    std::size_t exactOrdered = 0;          // exactKeys before the NaN base peak m/z values
    // Peptides of charge >= 1 with a finite m/z, in groups: one bin per
    // wideBinWidth of firstRetentionTime from wideBinOrigin (those whose
    // elution lasts at most wideSpanLimit), then one group of all others.
    // Each group is sorted by lowEdge; group g is [wideGroupStart[g],
    // wideGroupStart[g + 1]).
    std::vector<WideKey> wideKeys;
    std::vector<std::uint32_t> wideGroupStart;
    double wideBinOrigin = 0;
    double wideBinWidth = 1;
    double wideSpanLimit = 0;
    double wideBinnedWindow = 0;  // rtWindow when the bins were made
    // A directory of each group by lowEdge: group g's cells are
    // wideCells[wideCellStart[g] ...], cell c holding the first key of the
    // group whose cellOf(lowEdge) = floor((lowEdge - wideCellOrigin[g]) *
    // wideCellScale[g]) is c or more, and a last entry for the group's end.
    std::vector<std::uint32_t> wideCells;
    std::vector<std::uint32_t> wideCellStart;
    std::vector<double> wideCellOrigin;
    std::vector<double> wideCellScale;

    // Replaces `scans` with the QV results file's scans (plain or gzip).
    // Prints a message line per malformed line (at most 10, then a count).
    // False when the file cannot be opened or read, or is no QV text (empty,
    // binary, XML, no scan line): "Problem reading file." on standard output,
    // the path and the reason in the log, `scans` left empty. A file without
    // isotope distributions gets a warning.
    bool readResultsFile(const char* path);
    // Replaces `peptides` and `removedPeptides`, takes their hits out of
    // `scans`; prints three report lines.
    void findPersistentPeptides();

    // Sorts `peptides` by basePeakMz (stable; NaN keys last).
    void sortPeptides();
    // Fills mzLookup and the search keys from the sorted `peptides`.
    void buildMzLookup();
    // Fills wideKeys and its groups from `keys` (any order).
    void groupWideKeys(std::vector<WideKey>& keys);
    void buildWideCells();
    // The cell of lowEdge value v in group g, not yet clamped to the cells.
    double wideCellOf(std::size_t g, double v) const {
        return std::floor((v - wideCellOrigin[g]) * wideCellScale[g]);
    }
    // Replaces `candidates` with the peptides that fit the spectrum's
    // precursor m/z and retention time: exact-test hits first, then wide-test
    // hits, each in ascending index order.
    void findCandidates(const ScanSpectrum& spectrum);
    void removeDuplicateCandidates();
    // Keeps one candidate per charge and (M+H)+ and replaces the spectrum's
    // charge states with the candidates'. Call only with candidates.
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
