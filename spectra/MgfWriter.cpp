#include "spectra/MgfWriter.h"

#include "spectra/SpectrumFileReader.h"

void writeMgfHeader(std::string&, const SpectrumFileReader&) {}
void writeMgfBlocks(std::string&, const SpectrumFileReader&, const ScanSpectrum&) {}
