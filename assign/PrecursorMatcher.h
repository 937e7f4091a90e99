#pragma once
// The run object: the scans of the QV results file, the persistent peptides
// found in them, and the options of the run.

#include <cstdint>
#include <string>
#include <vector>

#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"

inline constexpr double kProtonMass = 1.00727649;

// Process-wide run settings, set by the driver before any phase runs.
extern double exactPpm;   // -p, ppm tolerance of the exact precursor match
extern double rtWindow;   // -t, retention-time tolerance around a spectrum
extern bool exactMatch;   // -e, match the base isotope peak only

// One isotope distribution of the QV results file (one P line).
struct IsotopeHit {
    std::int32_t charge = 0;
    double monoMass = 0;
    double basePeakMz = 0;
    float intensity = 0;
    std::string annotation;
    double score = 0;
};

// One MS1 scan of the QV results file (one S line) with its distributions.
struct HitScan {
    std::vector<IsotopeHit> hits;
    std::int32_t scanNumber = 0;
    std::string label;
    float retentionTime = 0;
};

struct ProfilePoint {
    std::int32_t scanNumber = 0;
    float intensity = 0;
};

// A peptide followed over consecutive MS1 scans.
struct PersistentPeptide {
    std::string label;
    std::int32_t firstScan = 0;
    std::int32_t lastScan = 0;
    std::int32_t scanCount = 0;
    std::int32_t charge = 0;
    double monoMass = 0;
    double basePeakMz = 0;
    float apexIntensity = 0;
    float intensitySum = 0;
    float apexRetentionTime = 0;
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    double score = 0;
    std::string annotation;
    std::int32_t apexScan = 0;
    double firstMass = 0;
    double lastMass = 0;
    double meanMass = 0;
    float firstIntensity = 0;
    float lastIntensity = 0;
    std::vector<ProfilePoint> profile;
};

struct PrecursorMatcher {
    std::vector<HitScan> scans;
    std::vector<PersistentPeptide> peptides;
    std::vector<PersistentPeptide> removedPeptides;
    double persistPpm = 5.0;
    double contaminantTime = 30.0;
    double maxMass = 8000.0;
    double minMass = 600.0;
    double minScans = 3.0;
    double gapLimit = 2.0;

    // Matching state.
    std::vector<std::int32_t> mzLookup;   // 8001 entries once built
    std::vector<std::int32_t> candidates; // peptide indices for the current spectrum

    // Replaces `scans` with the QV results file's scans.
    void readResultsFile(const char* path);
    // Replaces `peptides` and `removedPeptides`; prints three report lines.
    void findPersistentPeptides();

    void sortPeptides();
    void buildMzLookup();
    void findCandidates(const ScanSpectrum& spectrum);
    void removeDuplicateCandidates();
    void assignChargeStates(ScanSpectrum& spectrum, bool mgfOutput);

    // The matching phase: reads the data file, writes Pos and Neg, prints the report.
    void matchSpectra(const char* dataPath, const char* posPath, const char* negPath);
};

// The format a Pos or Neg file name names by its last extension.
SpectrumFileFormat outputFormatFromName(const char* path);
