/*
 * Sets up a run on the reader when a path is given and takes one wanted spectrum from it per call,
 * dropping the run when none comes.
 */
#include "mzml/MzmlBranch.h"

#include <cstdio>

#include "mzml/MzmlReader.h"
#include "spectra/RunStatus.h"
#include "spectra/SpectrumFileReader.h"

namespace {
constexpr const char* kOpenFailed = "ERROR: Failure reading input file %s\n";
}

bool readMzmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record) {
    record.clear();
    if (path) {
        reader.mzml = std::make_unique<MzmlReader>();
        if (!openMzmlReader(*reader.mzml, path)) {
            reader.mzml.reset();
            std::fprintf(stderr, kOpenFailed, path);
            noteRunFailure();
            return false;
        }
    }
    // Without a path and with no run open, as after the end, a call delivers nothing.
    if (!reader.mzml) return false;
    if (readNextMzmlSpectrum(*reader.mzml, reader.kindFilter, record) == MzmlReadResult::spectrum) return true;
    reader.mzml.reset();
    return false;
}

std::int32_t mzmlProgressPercent(const MzmlReader& run) { return mzmlReadPercent(run); }
