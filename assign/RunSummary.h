#pragma once
// The run summary (-j <path>): what a run read, found and wrote, as one JSON
// object for pipelines. The phases fill the record as they go; it is written
// at the end of the run, also when the run failed, with what is known by
// then. Its layout is described by docs/run-summary.schema.json.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spectra/SpectrumFileFormat.h"

struct PrecursorMatcher;
struct RunLog;

struct RunSummary {
    std::string version;                   // the banner's version number
    std::vector<std::string> commandLine;  // argv, program name first
    std::string qvPath, dataPath, posPath, negPath;

    // The option values the run used, as stored (minScans is -s plus one).
    double contaminantTime = 0, gapLimit = 0, maxMass = 0, minMass = 0, exactPpm = 0, persistPpm = 0,
           minScans = 0, rtWindow = 0;
    bool exactMatch = false, annotatedMgf = false;
    std::int32_t threads = 1;  // -T

    // The QV results file, as read.
    std::int64_t qvScans = 0, qvHits = 0;
    std::optional<double> qvRtMin, qvRtMax;

    // The persistent-peptide report: found, left after removing contaminants,
    // kept within the mass range, removed (contaminants and out of range).
    std::int64_t persistent = 0, afterContaminants = 0, kept = 0, removed = 0;

    // The data file and where its MS/MS spectra went.
    std::string dataFormat;  // format name, "" when it was never opened
    std::int64_t spectra = 0;
    std::optional<double> dataRtMin, dataRtMax;  // retention times as the data file gives them
    std::string dataRtUnit;                      // "second", "minute" or "" when unknown
    std::int64_t pos = 0, neg = 0;
    std::int64_t noPrecursor = 0, singlePrecursor = 0, multiplePrecursors = 0;
    std::int64_t chargeHistogram[10] = {};  // [0]: spectra without a precursor; [z]: precursors of charge z
    std::int64_t chargeOutOfRange = 0;      // assigned precursors of a charge outside 1 to 9
    // Pos spectra with one precursor whose charge is one the instrument gave,
    // or another; Pos spectra with several precursors.
    std::int64_t instrumentKept = 0, instrumentOther = 0, instrumentSeveral = 0;

    bool completed = false;  // all three phases ran to their end
    std::vector<std::string> warnings, errors;
    int exitStatus = 0;

    // The QV counts, from the scans just read (before the peptide finder
    // takes hits out of them).
    void noteResultsFile(const PrecursorMatcher& m);
    // The peptide counts, after findPersistentPeptides.
    void notePeptides(const PrecursorMatcher& m);
    // The retention time of one spectrum read from the data file.
    void noteSpectrumTime(double rt) {
        if (!dataRtMin || rt < *dataRtMin) dataRtMin = rt;
        if (!dataRtMax || rt > *dataRtMax) dataRtMax = rt;
    }
    // The data file's format, and the unit of its retention times.
    void noteDataFormat(SpectrumFileFormat f);
    // A Pos spectrum: the charges the instrument gave it, and the charges of
    // the `precursors` precursors it was given.
    void notePosCharges(const std::vector<std::int32_t>& instrument, std::int32_t assigned, std::size_t precursors);
    // Adds the messages of the run log to the warnings and errors.
    void noteMessages(const RunLog& log);
};

// The record as a JSON object (UTF-8, two-space indentation, a final newline).
std::string runSummaryJson(const RunSummary& s);

// Writes the JSON to `path`; false with errno's value in `error` when the
// file cannot be written.
bool writeRunSummary(const RunSummary& s, const char* path, int& error);
