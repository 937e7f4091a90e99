#pragma once
// The in-memory spectrum, whatever file it came from or goes to, and the two
// companions that carry spectra and header lines between readers, the matcher
// and the writers. Every reader and writer of a format depends on this module
// and on base/ only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ScanKind : std::int32_t { MS1 = 0, MS2 = 1, MS3 = 2, ZS = 3, UZS = 4, SRM = 6, NotSet = 8 };

// The kinds of scan a reader delivers; an empty filter holds every kind.
using KindFilter = std::vector<ScanKind>;

// True when the kind filter holds `kind`.
inline bool kindWanted(const KindFilter& filter, ScanKind kind) {
    for (ScanKind k : filter)
        if (k == kind) return true;
    return false;
}

// Mass of a proton, in daltons: (M+H)+ = m/z * z - (z - 1) * kProtonMass.
inline constexpr double kProtonMass = 1.00727649;

enum class ActivationMethod : std::int32_t { CID = 0, ECD = 1, ETD = 2, PQD = 3, HCD = 4, NotSet = 5 };

struct PeakPoint {
    double mz = 0;
    float intensity = 0;
};

// One Z entry. `mass` is (M+H)+; for MGF output the matcher stores the
// precursor m/z for that charge instead.
struct ChargeState {
    std::int32_t charge = 0;
    double mass = 0;
};

// One EZ entry.
struct ExtChargeState {
    std::int32_t charge = 0;
    double mass = 0;          // (M+H)+
    float retentionTime = 0;  // where the precursor was found
    float area = 0;           // abundance of the precursor
};

inline constexpr std::size_t kFilterLineMax = 256;

struct ScanSpectrum {
    std::vector<PeakPoint> peaks;
    std::vector<ExtChargeState> extChargeStates;
    std::vector<ChargeState> chargeStates;
    float retentionTime = 0;
    std::int32_t startScan = 0;
    std::int32_t endScan = 0;
    std::int32_t msLevel = 2;
    double precursorMz = 0;
    ScanKind scanKind = ScanKind::NotSet;
    ActivationMethod activation = ActivationMethod::NotSet;
    float ionInjectionTime = 0;
    float basePeakIntensity = 0;
    double conversionA = 0;
    double conversionB = 0;
    double totalIonCurrent = 0;
    double basePeakMz = 0;
    std::string filterLine;  // at most kFilterLineMax characters
    // What the source file says beyond the record above, for outputs that keep
    // it (mzML, annotated MGF); empty or 0 where the source has none.
    std::string nativeId;           // the source's spectrum id ("scan=N" is made up by writers)
    bool profile = false;           // profile peaks (MS:1000128, mzXML centroided="0")
    float precursorIntensity = 0;   // of the selected ion
    double isolationTarget = 0;     // isolation window target m/z
    double isolationLower = 0;      // lower offset from the target, m/z
    double isolationUpper = 0;      // upper offset from the target, m/z

    void addPeak(double mz, float intensity) { peaks.push_back({mz, intensity}); }
    void addChargeState(std::int32_t charge, double mass) { chargeStates.push_back({charge, mass}); }
    void addExtChargeState(std::int32_t charge, double mass, float rt, float area) {
        extChargeStates.push_back({charge, mass, rt, area});
    }
    void eraseChargeState(std::size_t index) { chargeStates.erase(chargeStates.begin() + std::ptrdiff_t(index)); }

    std::size_t peakCount() const { return peaks.size(); }
    std::size_t chargeStateCount() const { return chargeStates.size(); }
    std::size_t extChargeStateCount() const { return extChargeStates.size(); }
    const PeakPoint& peak(std::size_t i) const { return peaks[i]; }
    const ChargeState& chargeState(std::size_t i) const { return chargeStates[i]; }
    const ExtChargeState& extChargeState(std::size_t i) const { return extChargeStates[i]; }

    // Empties the arrays (keeping their capacity) and resets every other
    // field but filterLine, which is left as it was.
    void clear();
    // The end scan number when `end`, else the start scan number.
    std::int32_t scanBound(bool end) const { return end ? endScan : startScan; }
    // Stores text of at most kFilterLineMax characters; a longer text is
    // refused with a message line and the old text stays.
    void setFilterLine(std::string_view text);
};

// 16 header lines of at most 127 characters each plus a terminator, stored
// as the 2048-byte block of the binary formats. A line read from a text file
// keeps its line end.
inline constexpr int kHeaderLines = 16;
inline constexpr int kHeaderLineSize = 128;

// The header lines of a spectrum file, as read or to be written.
struct SpectrumFileHeader {
    char lines[kHeaderLines][kHeaderLineSize] = {};

    const char* line(int i) const { return lines[i]; }
    bool empty(int i) const { return lines[i][0] == '\0'; }
    // Stores text cut to 127 characters.
    void setLine(int i, std::string_view text);
    void clear();
};

// Spectra handed to a writer at once, with the header lines that a file
// created for them begins with.
struct SpectrumBatch {
    std::vector<ScanSpectrum> spectra;
    SpectrumFileHeader header;

    void addSpectrum(const ScanSpectrum& s) { spectra.push_back(s); }
    std::size_t spectrumCount() const { return spectra.size(); }
    const ScanSpectrum& spectrum(std::size_t i) const { return spectra[i]; }
    void clear() {
        spectra.clear();
        header.clear();
    }
};
