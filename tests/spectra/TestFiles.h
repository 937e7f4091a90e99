#pragma once
// Scratch files and whole-file reads for the spectrum file tests.

#include <string>
#include <vector>

#include "ScratchDir.h"
#include "front/SpectrumFileReader.h"
#include "spectra/ScanSpectrum.h"

// Every spectrum of a file, read through the front as the matching phase does.
inline std::vector<ScanSpectrum> readAll(SpectrumFileReader& r, const std::string& path, SpectrumFileFormat format) {
    std::vector<ScanSpectrum> out;
    ScanSpectrum s;
    bool got = r.readSpectrum(path.c_str(), s, format);
    while (got) {
        out.push_back(s);
        got = r.readSpectrum(nullptr, s, format);
    }
    return out;
}

inline std::vector<ScanSpectrum> readAll(const std::string& path, SpectrumFileFormat format) {
    SpectrumFileReader r;
    return readAll(r, path, format);
}
