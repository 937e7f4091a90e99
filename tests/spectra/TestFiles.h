#pragma once
// Scratch files for the spectrum file tests.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "spectra/ScanSpectrum.h"
#include "front/SpectrumFileReader.h"

// A fresh folder under the system's temporary folder, removed at the end.
struct ScratchDir {
    std::filesystem::path dir;

    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(std::string_view name) const { return (dir / name).string(); }
};

inline void writeFile(const std::string& path, std::string_view bytes) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

inline std::string readFile(const std::string& path) {
    std::string s;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    std::fclose(fp);
    return s;
}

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
