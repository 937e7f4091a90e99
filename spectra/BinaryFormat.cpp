/*
 * Reads no spectrum and writes none; both functions ignore their arguments.
 */
#include "spectra/BinaryFormat.h"

#include "spectra/SpectrumFileReader.h"

bool readBinarySpectrum(SpectrumFileReader&, ScanSpectrum&) { return false; }
void writeBinarySpectrum(std::string&, const ScanSpectrum&, bool) {}
