#pragma once
// Scratch files and reading helpers for the xmlrun tests.

#include <memory>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "spectra/ScanSpectrum.h"
#include "front/SpectrumFileReader.h"
#include "xmlrun/XmlRun.h"
#include "XmlRunWriter.h"

// Every spectrum that the reader front hands out for `path`, as the matching
// phase reads them (one call with the path, then calls without).
inline std::vector<ScanSpectrum> readAllSpectra(const std::string& path, SpectrumFileFormat format,
                                                ScanKind kind = ScanKind::MS2) {
    SpectrumFileReader reader;
    reader.setKindFilter(kind);
    std::vector<ScanSpectrum> all;
    ScanSpectrum s;
    bool got = reader.readSpectrum(path.c_str(), s, format);
    while (s.startScan != 0) {
        if (!got) break;  // a delivered spectrum always comes with true
        all.push_back(s);
        got = reader.readSpectrum(nullptr, s, format);
    }
    return all;
}

using RunPtr = std::unique_ptr<XmlInput>;
inline RunPtr openRun(const std::string& path) { return openXmlRun(path.c_str()); }

inline std::string sourceFile(const std::string& relative) { return std::string(TARVEX_SOURCE_DIR) + "/" + relative; }

// A few scans with distinct, exactly representable values.
inline std::vector<xmlfixture::Scan> sampleScans(int first = 1, int count = 4) {
    std::vector<xmlfixture::Scan> scans;
    for (int i = 0; i < count; ++i) {
        xmlfixture::Scan s;
        s.num = first + i;
        s.msLevel = i % 4 == 0 ? 1 : 2;
        s.rtSeconds = 60.5 + i;
        s.precursorMz = s.msLevel == 2 ? 400.25 + 10 * i : 0;
        s.charge = s.msLevel == 2 ? 2 + i % 2 : 0;
        for (int k = 0; k < 3 + i; ++k) s.peaks.push_back({100.5 + 50 * k + i, 10.0 * (k + 1) + i});
        scans.push_back(s);
    }
    return scans;
}
