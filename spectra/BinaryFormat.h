#pragma once
// The binary (.bms1, .bms2) and compressed (.cms1, .cms2) spectrum files.

#include <string>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;

// Reads the next spectrum of the reader's open binary file (positioned after
// the file header, fileVersion and compressed set) into `record`. True when a
// spectrum was read; false at the end of the file or on a damaged record (one
// message line naming the file and the offset; reading of the file stops).
bool readBinarySpectrum(SpectrumFileReader& reader, ScanSpectrum& record);
// Appends one spectrum in the version 3 layout to `out`.
void writeBinarySpectrum(std::string& out, const ScanSpectrum& spectrum, bool compress);
