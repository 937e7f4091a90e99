#pragma once
// The two outputs of the matching phase: each collects its spectra in a batch
// that is written out when it is full, to a temporary file that is put in
// place when the phase ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/OutputTarget.h"
#include "base/RunLog.h"
#include "mzml/MzmlWriter.h"
#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"
#include "front/SpectrumFileReader.h"

// One output of the phase: where it goes, its writer, its batch and how many
// spectra were routed to it and written.
struct OutputSide {
    const char* role;  // "Pos file" or "Neg file", for messages
    SpectrumFileFormat format = SpectrumFileFormat::unrecognized;
    OutputTarget target;
    SpectrumFileReader writer;
    std::unique_ptr<MzmlWriter> mzml;  // the writer of an mzML output, which stays open
    SpectrumBatch batch;
    std::int64_t routed = 0;
    std::int64_t written = 0;
    std::size_t batchPeaks = 0;  // peaks of the spectra in `batch`
    bool failed = false;  // a write failed: nothing more is written, the output is not put in place

    explicit OutputSide(const char* r) : role(r) {}
};

// The formats a Pos or Neg file can be written in.
bool writable(SpectrumFileFormat f);

// Gives the side's batch the data file's header lines and the FileGenerator
// line, and creates its file with the header.
void startSide(OutputSide& side, const SpectrumFileHeader& dataHeader, RunLog& log);

// Hands the current spectrum to a side's batch and writes the batch out when
// it is full. `current` gets a spare record (its filter text carried over).
void route(OutputSide& side, ScanSpectrum& current, std::vector<ScanSpectrum>& spares, RunLog& log);

// Appends the side's batch to its file (nothing after a failure) and keeps
// the records as spares.
void flushSide(OutputSide& side, std::vector<ScanSpectrum>& spares, RunLog& log);

// Puts a completed output in place, or removes what was written of a failed
// one and accounts for the spectra it lacks. False when the output is not in
// place.
bool finishSide(OutputSide& side, RunLog& log);

// Reports a failed mzML write of the side and marks it failed.
void mzmlFailed(OutputSide& side, RunLog& log);
