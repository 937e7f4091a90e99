// Reads an mzML (or .mzML.gz) run the way the matching phase does (kind
// filter MS2, one spectrum per call) and prints MB/s of file, spectra/s, peak
// RSS and a checksum of what was read, so that a fast wrong answer shows.
//
//   bench_mzml FILE [all|ms1]  read through the reader front (MS2, every kind with "all", or
//                              MS1 as tarvex-qv reads them with "ms1")
//   bench_mzml FILE gzread     zlib's own gzread over the file, the floor for .gz input
//
// Run by hand on warm cache (read the file once first); files come from bench/mzmlgen.cpp.
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "spectra/ScanSpectrum.h"
#include "front/SpectrumFileReader.h"

namespace {

double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// User and system CPU seconds so far: steadier than wall time on a busy machine.
void cpuSeconds(double& user, double& system) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    user = double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
    system = double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6;
}

double fileMb(const char* path) {
    struct stat st{};
    if (stat(path, &st) != 0) return 0;
    return double(st.st_size) / 1e6;
}

// The size a one-member gzip file gives in its trailer (the size of the
// file itself when it is no gzip file, which gzread passes through).
std::uint64_t trailerSize(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    unsigned char magic[2] = {0, 0}, tail[4] = {0, 0, 0, 0};
    const bool gzip = std::fread(magic, 1, 2, f) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    std::fseek(f, gzip ? -4 : 0, SEEK_END);
    const long end = std::ftell(f);
    const bool ok = !gzip || std::fread(tail, 1, 4, f) == 4;
    std::fclose(f);
    if (!gzip) return std::uint64_t(end) % (1ull << 32);
    return ok ? std::uint64_t(tail[0]) | std::uint64_t(tail[1]) << 8 | std::uint64_t(tail[2]) << 16 |
                    std::uint64_t(tail[3]) << 24
              : 0;
}

// What the file says it holds, read apart from the reader: spectra and their
// defaultArrayLength, all and of MS level 2. Works line by line, as mzML is
// written (a spectrum's start tag and its level on lines of their own).
struct Declared {
    std::uint64_t spectra = 0, peaks = 0, ms2 = 0, ms2Peaks = 0;
};

Declared declaredSpectra(const char* path) {
    Declared d;
    gzFile f = gzopen(path, "rb");
    if (!f) return d;
    gzbuffer(f, 1 << 18);
    std::vector<char> line(1 << 16);
    bool open = false;
    std::uint64_t length = 0;
    int level = 0;
    auto close = [&] {
        if (!open) return;
        ++d.spectra;
        d.peaks += length;
        if (level == 2) ++d.ms2, d.ms2Peaks += length;
    };
    while (gzgets(f, line.data(), int(line.size()))) {
        const char* text = line.data();
        if (std::strstr(text, "<spectrum ")) {
            close();
            open = true;
            level = 0;
            static const char kLength[] = "defaultArrayLength=\"";
            const char* a = std::strstr(text, kLength);
            length = a ? std::strtoull(a + sizeof kLength - 1, nullptr, 10) : 0;
        }
        static const char kLevel[] = "name=\"ms level\" value=\"";
        if (const char* l = std::strstr(text, kLevel)) level = std::atoi(l + sizeof kLevel - 1);
    }
    close();
    gzclose(f);
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mzml FILE [all|ms1|gzread]\n");
        return 2;
    }
    const char* path = argv[1];
    const char* mode = argc > 2 ? argv[2] : "";
    double mb = fileMb(path);
    double user0 = 0, system0 = 0;
    cpuSeconds(user0, system0);
    auto t0 = std::chrono::steady_clock::now();
    if (!std::strcmp(mode, "gzread")) {
        gzFile f = gzopen(path, "rb");
        if (!f) return 1;
        gzbuffer(f, 1 << 18);
        std::vector<char> buf(1 << 20);
        std::uint64_t total = 0, sum = 0;
        int n;
        while ((n = gzread(f, buf.data(), unsigned(buf.size()))) > 0) {
            total += unsigned(n);
            sum += static_cast<unsigned char>(buf[std::size_t(n) - 1]);
        }
        gzclose(f);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("gzread: %.1f MB compressed, %.1f MB out, %.2f s, %.1f MB/s of compressed file, checksum %llu\n",
                    mb, double(total) / 1e6, s, mb / s, static_cast<unsigned long long>(sum));
        benchCheck(total % (1ull << 32) == trailerSize(path),
                   std::to_string(total) + " bytes out, as the gzip trailer gives them (mod 2^32, one member)");
        return benchStatus();
    }
    SpectrumFileReader reader;
    if (!std::strcmp(mode, "ms1")) reader.setKindFilter(ScanKind::MS1);
    else if (std::strcmp(mode, "all") != 0) reader.setKindFilter(ScanKind::MS2);
    ScanSpectrum s;
    std::uint64_t spectra = 0, peaks = 0;
    double checksum = 0;
    bool more = reader.readSpectrum(path, s, SpectrumFileFormat::mzML);
    while (s.startScan != 0) {
        ++spectra;
        peaks += s.peaks.size();
        checksum += s.precursorMz + s.retentionTime + double(s.startScan);
        for (const PeakPoint& p : s.peaks) checksum += p.mz * 1e-6 + double(p.intensity) * 1e-9;
        more = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML);
    }
    (void)more;
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double user1 = 0, system1 = 0;
    cpuSeconds(user1, system1);
    std::printf("mzML: %.1f MB, %llu spectra, %llu peaks, %.2f s (user %.3f s, system %.3f s), %.1f MB/s, "
                "%.0f spectra/s, peak RSS %.1f MB, checksum %.6f\n",
                mb, static_cast<unsigned long long>(spectra), static_cast<unsigned long long>(peaks), sec,
                user1 - user0, system1 - system0, mb / sec, double(spectra) / sec, peakRssMb(), checksum);
    const Declared d = declaredSpectra(path);
    const bool all = std::strcmp(mode, "all") == 0;
    benchCheck(spectra == (all ? d.spectra : d.ms2) && peaks == (all ? d.peaks : d.ms2Peaks),
               std::to_string(spectra) + " spectra and " + std::to_string(peaks) + " peaks, as the file declares");
    return benchStatus();
}
