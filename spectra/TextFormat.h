#pragma once
// The MS1/MS2 text format (.ms1, .ms2, .zs, .uzs): reader and writer.
//
// Reading. Lines are read whole whatever their length; a line longer than
// kTextLineMax bytes is parsed from its first kTextLineMax bytes and the rest
// of it is skipped, so memory stays bounded on a file without line ends. A
// line's content ends at its first NUL byte, as it would for the C string
// functions the format was made with.

#include <cstddef>
#include <string>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;
struct FlatInput;

inline constexpr std::size_t kTextLineMax = std::size_t(16) << 20;

// Reads the next spectrum of the reader's open text file into `record`
// (cleared, scanKind set by the caller); header lines met before the first
// scan line go into the reader's header. True when a spectrum (a scan line and
// what follows it) was read; false at the end of the file, with the record
// cleared.
bool readTextSpectrum(SpectrumFileReader& reader, ScanSpectrum& record);

// Writers append their bytes to `out`; the writing front writes them.
// One "H\t" line per non-empty slot, each slot's text up to its first line end.
void writeTextHeader(std::string& out, const SpectrumFileHeader& header);
// The S line, the I lines that apply, the EZ and the Z lines of one spectrum.
void writeScanLines(std::string& out, const ScanSpectrum& spectrum);
// The peak lines, with the writer's mzPrecision and intensityPrecision.
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, const SpectrumFileReader& settings);
// As writePeakLines, with the two precisions given.
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, int mzPrecision, int intensityPrecision);

// Writes `value` as "%.*f" would (negative precision counts as 6) and returns
// the end; `out` needs room for kFixedMax characters, and precision must not
// exceed kFastFixedMaxPrecision. Faster than formatFixed on the values of
// peak lists; same digits.
inline constexpr int kFastFixedMaxPrecision = 38;
char* writeFixed(char* out, double value, int precision);
