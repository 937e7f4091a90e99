/*
 * Defines the text format calls with bodies that deliver no spectrum and append nothing to the
 * output.
 */
#include "spectra/TextFormat.h"

#include "spectra/SpectrumFileReader.h"

bool readTextSpectrum(SpectrumFileReader&, ScanSpectrum&) { return false; }
void writeTextHeader(std::string&, const SpectrumFileHeader&) {}
void writeScanLines(std::string&, const ScanSpectrum&) {}
void writePeakLines(std::string&, const ScanSpectrum&, const SpectrumFileReader&) {}
