#include "assign/PrecursorMatcher.h"
#include "spectra/SpectrumFileReader.h"

SpectrumFileFormat outputFormatFromName(const char*) { return SpectrumFileFormat::unrecognized; }

void PrecursorMatcher::matchSpectra(const char*, const char*, const char*) {}
