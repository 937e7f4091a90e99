#pragma once
// The binary (.bms1, .bms2) and compressed (.cms1, .cms2) spectrum files.
//
// Layout, little-endian and packed: a file header of 2056 bytes (int32 file
// code, int32 layout version, 16 header slots of 128 bytes), then the spectra
// to the end of the file. A spectrum is a scan header (72 bytes in version 3,
// 68 in version 2, 28 in version 1), its charge states (12 bytes each), its
// extended charge states (20 bytes each, version 3 only) and its peaks:
// 12-byte (float64 m/z, float32 intensity) pairs in .bms files; in .cms files
// int32 A, int32 B, then A bytes of zlib stream holding the n m/z values as
// float64 and B bytes holding the n intensities as float32.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/Inflate.h"
#include "base/ReadResult.h"
#include "flat/BinaryCodec.h"
#include "flat/FlatInput.h"
#include "spectra/ScanSpectrum.h"

inline constexpr std::size_t kBinaryFileHeaderSize = 8 + kHeaderLines * kHeaderLineSize;  // 2056
inline constexpr std::int32_t kBinaryWriteVersion = 3;

// Size in bytes of the scan header of a layout version: 28 below 2, 68 for
// 2, 72 from 3 on.
std::size_t binaryScanHeaderSize(std::int32_t fileVersion);

// Reads the next spectrum of the open binary file (positioned after
// the file header, fileVersion and compressed set) into `record`: `spectrum`,
// `end` at the clean end of the file, `damaged` for a damaged or cut record
// and `readError` for a failed read (one message through the input's log
// naming the file and the byte, the spectrum counted as not read; reading of
// the file stops). A whole spectrum of more than kMaxSpectrumPeaks peaks is
// passed over with a message and counted as not read.
ReadResult readBinarySpectrum(FlatInput& in, ScanSpectrum& record);
// Appends one spectrum in the version 3 layout to `out`. False, with `out`
// as it was, when a count does not fit the layout's int32 fields or zlib
// cannot get the memory it needs.
bool writeBinarySpectrum(std::string& out, const ScanSpectrum& spectrum, bool compress, BinaryCodecState& codec);
// The same with a state of its own (for a single spectrum).
bool writeBinarySpectrum(std::string& out, const ScanSpectrum& spectrum, bool compress);
