#pragma once
// The run object: the scans of the QV results file, the persistent peptides
// found in them, and the options of the run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/RunLog.h"
#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"

struct RunSummary;  // assign/RunSummary.h

// Process-wide run settings, set by the driver before any phase runs.
extern double exactPpm;   // -p, ppm tolerance of the exact precursor match
extern double rtWindow;   // -t, retention-time tolerance around a spectrum
extern bool exactMatch;   // -e, match the base isotope peak only

// Tokens of the QV results file (scan labels, annotations) hold at most this
// many characters; longer ones are cut.
inline constexpr std::size_t kTokenMax = 255;

// A short text kept in PrecursorMatcher::annotationPool: the offset in the low
// 56 bits, the length (at most kTokenMax) in the top 8. The default refers to
// the empty text.
struct TextRef {
    std::uint64_t bits = 0;

    std::size_t offset() const { return std::size_t(bits & ((std::uint64_t(1) << 56) - 1)); }
    std::size_t length() const { return std::size_t(bits >> 56); }
};

// One isotope distribution of the QV results file (one P line). 40 bytes: a
// results file holds millions of them.
struct IsotopeHit {
    std::int32_t charge = 0;
    float intensity = 0;    // abundance
    double monoMass = 0;    // neutral monoisotopic mass, Da
    double basePeakMz = 0;  // m/z of the tallest isotope peak
    double score = 0;       // carried along, never interpreted
    TextRef annotation;     // carried along, never interpreted
};
static_assert(sizeof(IsotopeHit) == 40, "a results file holds millions of hits");

// One MS1 scan of the QV results file (one S line) with its distributions.
struct HitScan {
    std::vector<IsotopeHit> hits;  // file order
    std::int32_t scanNumber = 0;
    std::string label;             // at most kTokenMax characters
    float retentionTime = 0;       // the file's time unit
};

struct ProfilePoint {
    std::int32_t scanNumber = 0;
    float intensity = 0;
};

// A peptide followed over consecutive MS1 scans. Mass, m/z and score are
// those of the apex observation (the most intense one, the earliest on ties).
struct PersistentPeptide {
    std::string label;  // of the scan of the first observation
    std::int32_t firstScan = 0;
    std::int32_t lastScan = 0;
    std::int32_t scanCount = 0;  // observations
    std::int32_t charge = 0;
    double monoMass = 0;
    double basePeakMz = 0;
    float apexIntensity = 0;
    float intensitySum = 0;  // rounded to single precision after each addition
    float apexRetentionTime = 0;
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    double score = 0;
    std::string annotation;  // of the first observation
    std::int32_t apexScan = 0;
    double firstMass = 0;
    double lastMass = 0;
    double meanMass = 0;
    float firstIntensity = 0;
    float lastIntensity = 0;
    std::vector<ProfilePoint> profile;  // one point per observation, scan order
};

// One peptide as the exact m/z test reads it, in the order of `peptides`.
struct ExactKey {
    double basePeakMz = 0;
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    std::int32_t charge = 0;
};

// One peptide as the wide m/z test reads it: the open window
// (lowEdge, highEdge) around its monoisotopic m/z.
struct WideKey {
    double lowEdge = 0;   // monoisotopic m/z - 0.05
    double highEdge = 0;  // monoisotopic m/z + W(charge)
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    std::int32_t index = 0;  // into `peptides`
};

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
