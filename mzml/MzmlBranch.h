#pragma once
// The mzML arm of SpectrumFileReader::readSpectrum.

#include <cstdint>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;
struct MzmlReader;

// With a path, opens the run (replacing an open one); then delivers the next
// spectrum whose kind the reader's filter holds. True when one was delivered.
bool readMzmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record);
// How far the file has been read, in percent.
std::int32_t mzmlProgressPercent(const MzmlReader& run);
