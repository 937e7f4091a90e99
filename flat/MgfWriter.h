#pragma once
// MGF output. Two layouts, chosen by the writing object's mgfChargeBlocks:
// one block per charge state (the charge state's mass field is the block's
// precursor value), or one block per spectrum with its own precursor m/z and
// a file-level charge line standing for spectra without one of their own.

#include <string>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;

// The annotated layout (-a): titles that name the run, the data file and the
// source's spectrum id, with retention time in seconds and scan number lines,
// the precursor intensity when known, and each spectrum's own charges in the
// one-block layout (no file-level charge line).
struct MgfAnnotation {
    bool on = false;
    std::string run;       // the data file's name without its extensions
    std::string dataName;  // the data file's name
    float secondsPerTimeUnit = 1;  // 60 for sources that give minutes
};

// The run name of the annotated titles: the file name of `path` without its
// extensions.
std::string mgfRunName(const std::string& path);

// The file comment, and the file charge line unless mgfChargeBlocks.
void writeMgfHeader(std::string& out, const SpectrumFileReader& settings);
// The blocks of one spectrum; peak lines with the settings' mzPrecision and
// intensityPrecision and the text writer's number rule.
void writeMgfBlocks(std::string& out, const SpectrumFileReader& settings, const ScanSpectrum& spectrum);
