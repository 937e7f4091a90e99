// Fuzzes the text spectrum reader through the reader front: the input is
// written to a scratch .ms2 file and read until it ends; what was read is
// written back as .ms2 through the writing front and read again, which must
// give the same spectra (the same number, and the same peak counts where the
// m/z values are finite and so are written as peak lines).

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "spectra/ScanSpectrum.h"
#include "front/SpectrumFileReader.h"

namespace {

std::string scratchPath(const char* suffix) {
    return "/tmp/fuzz-text-" + std::to_string(getpid()) + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string in = scratchPath(".ms2");
    static const std::string out = scratchPath("-out.ms2");
    std::FILE* fp = std::fopen(in.c_str(), "wb");
    if (!fp) std::abort();
    if (size) std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    std::fflush(stdout);
    SpectrumFileReader reader;
    SpectrumBatch batch;
    ScanSpectrum s;
    bool got = reader.readSpectrum(in.c_str(), s, SpectrumFileFormat::ms2);
    while (got) {
        if (s.scanKind != ScanKind::MS2) std::abort();
        batch.addSpectrum(s);
        got = reader.readSpectrum(nullptr, s, SpectrumFileFormat::ms2);
    }
    if (s.startScan != 0 || s.peakCount() != 0 || s.chargeStateCount() != 0) std::abort();
    if (reader.headerCount() < 0 || reader.headerCount() > kHeaderLines) std::abort();
    for (int i = 0; i < kHeaderLines; ++i) {
        const char* line = reader.header().line(i);
        std::size_t n = 0;
        while (n < std::size_t(kHeaderLineSize) && line[n]) ++n;
        if (n >= std::size_t(kHeaderLineSize)) std::abort();
        if (i < reader.headerCount() && (n == 0 || line[n - 1] != '\n')) std::abort();
    }

    std::memcpy(batch.header.lines, reader.header().lines, sizeof batch.header.lines);
    SpectrumFileReader writer;
    writer.writeSpectrumFile(out.c_str(), batch, SpectrumFileFormat::ms2);

    SpectrumFileReader again;
    std::size_t k = 0;
    got = again.readSpectrum(out.c_str(), s, SpectrumFileFormat::ms2);
    while (got) {
        if (k >= batch.spectrumCount()) std::abort();
        const ScanSpectrum& a = batch.spectrum(k);
        if (s.startScan != a.startScan || s.endScan != a.endScan) std::abort();
        if (s.chargeStateCount() != a.chargeStateCount()) std::abort();
        if (s.extChargeStateCount() != a.extChargeStateCount()) std::abort();
        bool finite = true;
        for (const PeakPoint& p : a.peaks) finite = finite && std::isfinite(p.mz);
        if (finite && s.peakCount() != a.peakCount()) std::abort();
        ++k;
        got = again.readSpectrum(nullptr, s, SpectrumFileFormat::ms2);
    }
    if (k != batch.spectrumCount()) std::abort();
    for (int i = 0; i < kHeaderLines; ++i)
        if (std::string(again.header().line(i)) != std::string(reader.header().line(i))) std::abort();
    return 0;
}
