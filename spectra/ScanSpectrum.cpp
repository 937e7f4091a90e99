/*
 * Resets spectra for reuse and enforces the two text limits differently: an overlong filter line
 * is refused whole, an overlong header line is cut.
 */
#include "spectra/ScanSpectrum.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kFilterTooLong = "Error - RAW filter larger than 256 characters.\n";
}

void ScanSpectrum::clear() {
    peaks.clear();
    extChargeStates.clear();
    chargeStates.clear();
    retentionTime = 0;
    startScan = 0;
    endScan = 0;
    // Returns to the declared default of 2, not to 0.
    msLevel = 2;
    precursorMz = 0;
    scanKind = ScanKind::NotSet;
    activation = ActivationMethod::NotSet;
    ionInjectionTime = 0;
    basePeakIntensity = 0;
    conversionA = 0;
    conversionB = 0;
    totalIonCurrent = 0;
    basePeakMz = 0;
    nativeId.clear();
    profile = false;
    precursorIntensity = 0;
    isolationTarget = 0;
    isolationLower = 0;
    isolationUpper = 0;
}

void ScanSpectrum::setFilterLine(std::string_view text) {
    if (text.size() > kFilterLineMax) {
        std::fputs(kFilterTooLong, stdout);
        return;
    }
    filterLine.assign(text);
}

void SpectrumFileHeader::setLine(int i, std::string_view text) {
    // One byte stays reserved for the terminator: 200 characters are cut to 127.
    std::size_t n = text.size() < kHeaderLineSize - 1 ? text.size() : kHeaderLineSize - 1;
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (n > 0) std::memcpy(lines[i], text.data(), n);
    lines[i][n] = '\0';
}

void SpectrumFileHeader::clear() { std::memset(lines, 0, sizeof lines); }
