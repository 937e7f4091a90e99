#pragma once
// The flat spectrum files as one input format: the text files (.ms1, .ms2,
// .zs, .uzs, plain or gzip) and the binary ones (.bms1, .bms2, .cms1, .cms2).
// Every spectrum of a flat file is of the one kind its format names.

#include <cstdint>

#include "base/ReadResult.h"
#include "flat/FlatInput.h"
#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"

// True for the formats this module reads.
bool isFlatFormat(SpectrumFileFormat format);
// The binary format whose file code opens an 8-byte file start, or
// `unrecognized`.
SpectrumFileFormat flatFormatOfFileCode(const unsigned char* start);

// The kind of every spectrum of a flat format; NotSet for other formats.
ScanKind flatKind(SpectrumFileFormat format);

// Opens `path` as a file of the flat `format` (in.log set by the caller) and
// reads what precedes its first spectrum: nothing for the text formats (their
// reader takes the header lines), the file code, the layout version and the
// 2048-byte header block for the binary ones. Refused, with one message: a
// file that cannot be opened or read (`cannotOpen`), a binary file cut inside
// its file header (`unrecognized`).
OpenResult openFlat(FlatInput& in, const char* path, SpectrumFileFormat format);
// For a data file about to be read: refuses, with one message, an empty
// file and a text file that holds XML markup (`unrecognized`).
OpenResult checkFlatContent(FlatInput& in);
// Reads the next spectrum into `record`, as readTextSpectrum or
// readBinarySpectrum tell; the record is left cleared unless a spectrum is
// delivered. After `damaged` or `readError` nothing more is to be read.
ReadResult readFlat(FlatInput& in, ScanSpectrum& record);
// How far the file has been read, 0..100 (compressed bytes for gzip input).
std::int32_t flatProgress(const FlatInput& in);
