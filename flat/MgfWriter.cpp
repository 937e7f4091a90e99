/*
 * Turns spectra into MGF text appended to the caller's string. writeMgfHeader supplies the lines
 * that stand ahead of the first block, and writeMgfBlocks then adds the BEGIN IONS to END IONS
 * blocks of one spectrum per call. Annotation is tested first and leads to writeAnnotatedBlocks;
 * both paths then split on mgfChargeBlocks. Header and blocks must get the same settings, since
 * the file-wide charge line stands in for charge lines that one layout leaves out. Short lines are
 * built in stack buffers, while peak lines come from writePeakLines, which formats in the
 * TextBlock passed along.
 */
#include "flat/MgfWriter.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "flat/TextFormat.h"
#include "base/TextNumbers.h"
#include "base/FixedFormat.h"

namespace {

constexpr std::string_view kComment = "COM=Generated in the Lumora\n";
constexpr std::string_view kFileCharge = "CHARGE=2+ and 3+\n";
constexpr std::string_view kBegin = "BEGIN IONS\n";
constexpr std::string_view kEnd = "END IONS\n";
constexpr std::string_view kSinglyCharged = "CHARGE=1+\n";
constexpr std::string_view kTitleName = "test";

// Holds for PEPMASS in both plain and annotated blocks; the settings' mzPrecision governs the peak
// lines and has no effect here.
constexpr int kPepMassDecimals = 6;
constexpr int kTitleTimeDecimals = 4;

// Writes no terminator and checks no bounds: the caller sizes the buffer and takes the length from
// the returned end.
char* putText(char* p, std::string_view text) {
    for (char c : text) *p++ = c;
    return p;
}

// Needs 16 bytes of room at p; the longest value, -2147483648, takes 11.
char* putInt(char* p, std::int32_t value) { return std::to_chars(p, p + 16, value).ptr; }

void appendPepMass(std::string& out, double value) {
    char line[kFixedMax + 16];
    char* p = putText(line, "PEPMASS=");
    p = writeFixed(p, value, kPepMassDecimals);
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
    // Beyond the fixed-decimal number, the text takes at most 60 characters: 10 for "TITLE=test",
    // 44 for four integers and 6 for separators and the line feed.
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
    p = writeFixed(p, double(s.retentionTime), kTitleTimeDecimals);
    *p++ = '\n';
    out.append(line, std::size_t(p - line));
}

// Text inside a quoted title field: no line breaks, no double quotes.
void putTitleText(std::string& out, std::string_view text) {
    // A double quote would close the field early and a line break would end the TITLE line, so
    // each is replaced by one character: a"b becomes a'b.
    for (char c : text) out += c == '"' ? '\'' : (c == '\n' || c == '\r') ? ' ' : c;
}

// Writes the fewest digits that read back as the same float, so 90 seconds gives "90" and not
// "90.000000".
void appendShortest(std::string& out, float value) {
    char buf[32];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

// TITLE, RTINSECONDS, SCANS and PEPMASS of an annotated block; `candidate` > 1
// marks a later block of the same charge, whose title must still be unique.
void appendAnnotatedHead(std::string& out, const MgfAnnotation& a, const ScanSpectrum& s, std::int32_t titleCharge,
                         double pepMass, int candidate) {
    char num[kFixedMax + 16];
    out += "TITLE=";
    out += a.run;
    for (std::int32_t v : {s.startScan, s.endScan, titleCharge}) {
        out += '.';
        out.append(num, std::size_t(putInt(num, v) - num));
    }
    out += " File:\"";
    putTitleText(out, a.dataName);
    out += "\", NativeID:\"";
    // Without a native id the start scan stands in, so scan 17 gives NativeID:"scan=17".
    if (s.nativeId.empty()) {
        out += "scan=";
        out.append(num, std::size_t(putInt(num, s.startScan) - num));
    } else {
        putTitleText(out, s.nativeId);
    }
    out += '"';
    if (candidate > 1) {
        out += ", Candidate:\"";
        out.append(num, std::size_t(putInt(num, candidate) - num));
        out += '"';
    }
    out += "\nRTINSECONDS=";
    appendShortest(out, s.retentionTime * a.secondsPerTimeUnit);
    out += "\nSCANS=";
    out.append(num, std::size_t(putInt(num, s.startScan) - num));
    out += "\nPEPMASS=";
    out.append(num, std::size_t(writeFixed(num, pepMass, kPepMassDecimals) - num));
    // The intensity is an optional second number on the PEPMASS line; at zero the line ends after
    // the mass.
    if (s.precursorIntensity > 0) {
        out += ' ';
        appendShortest(out, s.precursorIntensity);
    }
    out += '\n';
}

void writeAnnotatedBlocks(std::string& out, const WriteSettings& settings, const ScanSpectrum& spectrum,
                          TextBlock& block) {
    const MgfAnnotation& a = settings.mgfAnnotation;
    if (settings.mgfChargeBlocks) {
        // No charge states means no block at all, so the spectrum is absent from the output in
        // this layout.
        if (spectrum.chargeStates.empty()) return;
        std::string peakLines;
        writePeakLines(peakLines, spectrum, settings, block);
        for (std::size_t i = 0; i < spectrum.chargeStates.size(); ++i) {
            const ChargeState& z = spectrum.chargeStates[i];
            int candidate = 1;
            // Counts earlier states of equal charge: charges 2, 3, 2 get candidates 1, 1, 2, and
            // the third title alone gains a Candidate field.
            for (std::size_t j = 0; j < i; ++j) candidate += spectrum.chargeStates[j].charge == z.charge;
            out.append(kBegin);
            appendAnnotatedHead(out, a, spectrum, z.charge, z.mass, candidate);
            appendCharge(out, z.charge);
            out.append(peakLines);
            out.append(kEnd);
        }
        return;
    }
    // The spectrum's own charges: "CHARGE=2+ and 3+" for several, no line
    // for none; the title names the charge only when there is one.
    const std::vector<ChargeState>& zs = spectrum.chargeStates;
    out.append(kBegin);
    appendAnnotatedHead(out, a, spectrum, zs.size() == 1 ? zs[0].charge : 0, spectrum.precursorMz, 1);
    if (!zs.empty()) {
        char num[16];
        out += "CHARGE=";
        for (std::size_t i = 0; i < zs.size(); ++i) {
            if (i > 0) out += " and ";
            out.append(num, std::size_t(putInt(num, zs[i].charge) - num));
            out += '+';
        }
        out += '\n';
    }
    // The peak writer flushes its block into `out` before it returns, so END IONS lands after the
    // last peak.
    writePeakLines(out, spectrum, settings, block);
    out.append(kEnd);
}

}  // namespace

std::string mgfRunName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The search starts at the second character, so a leading dot stays part of the name:
    // "/data/run1.raw.ms2" gives "run1" and ".run1.ms2" gives ".run1".
    std::size_t dot = name.find('.', 1);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void writeMgfHeader(std::string& out, const WriteSettings& settings) {
    out.append(kComment);
    // Charge-state blocks carry their own CHARGE line, and annotated blocks state whatever charges
    // their spectrum has, so neither gets the file-wide default.
    if (!settings.mgfChargeBlocks && !settings.mgfAnnotation.on) out.append(kFileCharge);
}

void writeMgfBlocks(std::string& out, const WriteSettings& settings, const ScanSpectrum& spectrum) {
    TextBlock block;
    writeMgfBlocks(out, settings, spectrum, block);
}

void writeMgfBlocks(std::string& out, const WriteSettings& settings, const ScanSpectrum& spectrum,
                    TextBlock& block) {
    // Must come before the mgfChargeBlocks test below, which would otherwise write plain blocks;
    // writeAnnotatedBlocks looks at that setting itself.
    if (settings.mgfAnnotation.on) return writeAnnotatedBlocks(out, settings, spectrum, block);
    if (settings.mgfChargeBlocks) {
        // One block per charge state; the peak lines are the same in each, so
        // they are formatted once.
        if (spectrum.chargeStates.empty()) return;
        std::string peakLines;
        writePeakLines(peakLines, spectrum, settings, block);
        // The position in the list keeps titles apart when two states share a charge: two 2+
        // states end up with index 0 and 1.
        std::int32_t index = 0;
        for (const ChargeState& z : spectrum.chargeStates) {
            out.append(kBegin);
            appendPepMass(out, z.mass);
            appendCharge(out, z.charge);
            appendTitle(out, spectrum, z.charge, index);
            out.append(peakLines);
            out.append(kEnd);
            ++index;
        }
        return;
    }
    out.append(kBegin);
    appendPepMass(out, spectrum.precursorMz);
    const std::size_t nZ = spectrum.chargeStates.size();
    // Just a lone 1+ state gets a line of its own, overriding the file's "2+ and 3+"; other
    // spectra are left to that file-wide line.
    if (nZ == 1 && spectrum.chargeStates[0].charge == 1) out.append(kSinglyCharged);
    // A spectrum without charge states names charge 0 in its title.
    appendTitle(out, spectrum, nZ > 0 ? spectrum.chargeStates[0].charge : 0, 0);
    writePeakLines(out, spectrum, settings, block);
    out.append(kEnd);
}
