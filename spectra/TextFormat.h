#pragma once
// The MS1/MS2 text format (.ms1, .ms2, .zs, .uzs): reader and writer.

#include <string>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;

// Reads the next spectrum of the reader's open text file into `record`
// (cleared, scanKind set by the caller); header lines met go into the
// reader's header. True when a spectrum was read.
bool readTextSpectrum(SpectrumFileReader& reader, ScanSpectrum& record);

// Writers append their bytes to `out`; the writing front writes them.
void writeTextHeader(std::string& out, const SpectrumFileHeader& header);
void writeScanLines(std::string& out, const ScanSpectrum& spectrum);
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, const SpectrumFileReader& settings);
