#pragma once
// The mzXML and mzData arm of SpectrumFileReader::readSpectrum.

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;

// With a path, opens the run and builds its offset table; then delivers the
// next scan whose kind the reader's filter holds. True when one was delivered.
bool readXmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record);
// Closes the open run, if any, and releases its table.
void closeXmlState(SpectrumFileReader& reader);
