/*
 * Formats spectra as MGF text appended to a caller's string. The mgfChargeBlocks setting picks the
 * layout: one block per charge state, each with its own charge line, or one block per spectrum
 * that leans on the file-wide charge line. The header and the blocks must therefore be written
 * with the same setting.
 */
#include "spectra/MgfWriter.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "spectra/SpectrumFileReader.h"
#include "spectra/TextFormat.h"
#include "spectra/TextNumbers.h"

namespace {

constexpr std::string_view kComment = "COM=Generated in the Lumora\n";
constexpr std::string_view kFileCharge = "CHARGE=2+ and 3+\n";
constexpr std::string_view kBegin = "BEGIN IONS\n";
constexpr std::string_view kEnd = "END IONS\n";
constexpr std::string_view kSinglyCharged = "CHARGE=1+\n";
constexpr std::string_view kTitleName = "test";

constexpr int kPepMassDecimals = 6;
constexpr int kTitleTimeDecimals = 4;

// Writes no terminator and checks no bound: the caller's buffer must be large enough, and the
// returned pointer is where the next piece goes.
char* putText(char* p, std::string_view text) {
    for (char c : text) *p++ = c;
    return p;
}

// The longest 32-bit value, -2147483648, takes 11 characters, so the limit of 16 is never reached.
char* putInt(char* p, std::int32_t value) { return std::to_chars(p, p + 16, value).ptr; }

void appendPepMass(std::string& out, double value) {
    char line[kFixedMax + 16];
    char* p = putText(line, "PEPMASS=");
    p = formatFixed(p, value, kPepMassDecimals);
    *p++ = '\n';
    out.append(line, std::size_t(p - line));
}

void appendCharge(std::string& out, std::int32_t charge) {
    char line[32];
    char* p = putText(line, "CHARGE=");
    p = putInt(p, charge);
    p = putText(p, "+\n");
    out.append(line, std::size_t(p - line));
}

// "TITLE=test.<start>.<end>.<charge> <index> <retention time, 4 decimals>"
void appendTitle(std::string& out, const ScanSpectrum& s, std::int32_t charge, std::int32_t index) {
    // Besides the time, the line needs at most 60 characters: 10 for "TITLE=test", 6 separators
    // including the line end, and four integers of up to 11.
    char line[kFixedMax + 96];
    char* p = putText(line, "TITLE=");
    p = putText(p, kTitleName);
    *p++ = '.';
    p = putInt(p, s.startScan);
    *p++ = '.';
    p = putInt(p, s.endScan);
    *p++ = '.';
    p = putInt(p, charge);
    *p++ = ' ';
    p = putInt(p, index);
    *p++ = ' ';
    p = formatFixed(p, double(s.retentionTime), kTitleTimeDecimals);
    *p++ = '\n';
    out.append(line, std::size_t(p - line));
}

}  // namespace

void writeMgfHeader(std::string& out, const SpectrumFileReader& settings) {
    out.append(kComment);
    if (!settings.mgfChargeBlocks) out.append(kFileCharge);
}

void writeMgfBlocks(std::string& out, const SpectrumFileReader& settings, const ScanSpectrum& spectrum) {
    if (settings.mgfChargeBlocks) {
        // One block per charge state; the peak lines are the same in each, so
        // they are formatted once.
        if (spectrum.chargeStates.empty()) return;
        std::string peakLines;
        writePeakLines(peakLines, spectrum, settings);
        std::int32_t index = 0;
        for (const ChargeState& z : spectrum.chargeStates) {
            out.append(kBegin);
            // The entry's mass goes out unconverted, so in this layout it must already hold the
            // precursor m/z for that charge.
            appendPepMass(out, z.mass);
            appendCharge(out, z.charge);
            appendTitle(out, spectrum, z.charge, index);
            out.append(peakLines);
            out.append(kEnd);
            // The index numbers the blocks of one spectrum: charges 2 and 3 of scan 100 give
            // titles starting "test.100.100.2 0" and "test.100.100.3 1".
            ++index;
        }
        return;
    }
    out.append(kBegin);
    appendPepMass(out, spectrum.precursorMz);
    const std::size_t nZ = spectrum.chargeStates.size();
    // Only a lone 1+ state overrides the file's "2+ and 3+" line; with states 2 and 3 no charge
    // line is written and the title names the first, 2.
    if (nZ == 1 && spectrum.chargeStates[0].charge == 1) out.append(kSinglyCharged);
    // A spectrum without charge states names charge 0 in its title.
    appendTitle(out, spectrum, nZ > 0 ? spectrum.chargeStates[0].charge : 0, 0);
    writePeakLines(out, spectrum, settings);
    out.append(kEnd);
}
