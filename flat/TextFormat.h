#pragma once
// The MS1/MS2 text format (.ms1, .ms2, .zs, .uzs): reader and writer.
//
// Reading. The file may be gzip-compressed (told by its first bytes). Lines
// are read whole whatever their length; a line longer than kTextLineMax bytes
// is parsed from its first kTextLineMax bytes and the rest of it is skipped,
// so memory stays bounded on a file without line ends. A line's content ends
// at its first NUL byte, as it would for the C string functions the format
// was made with.

#include <cstddef>
#include <memory>
#include <string>

#include "base/ReadResult.h"
#include "flat/FlatInput.h"
#include "flat/WriteSettings.h"
#include "spectra/ScanSpectrum.h"

inline constexpr std::size_t kTextLineMax = std::size_t(16) << 20;

// Reads the next spectrum of the open text file into `record` (cleared,
// scanKind set by the caller); header lines met before the first scan line
// go into the input's header. `spectrum` when one (a scan line and
// what follows it) was read; `end` at the end of the file. Through the
// input's log:
//   - a line of no kind of the format (not H, S, I, Z, D, a peak line, a
//     blank line, or a line opened by '-', '+' or '.', which the format
//     ignores) is reported with its line number; it ends the spectrum before
//     it, and the lines after it up to the next S line are not read (counted
//     as one spectrum not read when they hold peak lines);
//   - a spectrum of more than kMaxSpectrumPeaks peaks is passed over;
//   - a last line without a line end means the file was cut inside it: the
//     spectrum it belongs to is cut short, not delivered, and the result is
//     `damaged`;
//   - a failed read gives `readError`, damaged gzip data `damaged`.
// Spectra not read are counted in the log.
ReadResult readTextSpectrum(FlatInput& in, ScanSpectrum& record);

// Writers append their bytes to `out`; the writing front writes them.
//
// Lines are formatted in a block and moved to `out` in large pieces, so that
// no number needs a growth check of the string. A caller that writes many
// spectra keeps one TextBlock and hands it to each call; the calls without
// one make their own.
struct TextBlock {
    static constexpr std::size_t kSize = std::size_t(1) << 16;
    std::unique_ptr<char[]> bytes{new char[kSize]};
};

// One "H\t" line per non-empty slot, each slot's text up to its first line end.
void writeTextHeader(std::string& out, const SpectrumFileHeader& header);
// The S line, the I lines that apply, the EZ and the Z lines of one spectrum.
void writeScanLines(std::string& out, const ScanSpectrum& spectrum, TextBlock& block);
void writeScanLines(std::string& out, const ScanSpectrum& spectrum);
// The peak lines, with the settings' mzPrecision and intensityPrecision.
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, const WriteSettings& settings, TextBlock& block);
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, const WriteSettings& settings);
// As writePeakLines, with the two precisions given.
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, int mzPrecision, int intensityPrecision,
                    TextBlock& block);
void writePeakLines(std::string& out, const ScanSpectrum& spectrum, int mzPrecision, int intensityPrecision);
