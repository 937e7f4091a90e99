#pragma once
// MGF output.

#include <string>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;

// The file comment, and the file charge line unless mgfChargeBlocks.
void writeMgfHeader(std::string& out, const SpectrumFileReader& settings);
// The blocks of one spectrum.
void writeMgfBlocks(std::string& out, const SpectrumFileReader& settings, const ScanSpectrum& spectrum);
