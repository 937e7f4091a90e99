#pragma once
// MGF output. Two layouts, chosen by the settings' mgfChargeBlocks:
// one block per charge state (the charge state's mass field is the block's
// precursor value), or one block per spectrum with its own precursor m/z and
// a file-level charge line standing for spectra without one of their own.

#include <string>

#include "flat/TextFormat.h"
#include "flat/WriteSettings.h"
#include "spectra/ScanSpectrum.h"

// The run name of the annotated titles: the file name of `path` without its
// extensions.
std::string mgfRunName(const std::string& path);

// The file comment, and the file charge line unless mgfChargeBlocks.
void writeMgfHeader(std::string& out, const WriteSettings& settings);
// The blocks of one spectrum; peak lines with the settings' mzPrecision and
// intensityPrecision and the text writer's number rule.
void writeMgfBlocks(std::string& out, const WriteSettings& settings, const ScanSpectrum& spectrum);
// As writeMgfBlocks, formatting in the caller's block (see TextBlock).
void writeMgfBlocks(std::string& out, const WriteSettings& settings, const ScanSpectrum& spectrum,
                    TextBlock& block);
