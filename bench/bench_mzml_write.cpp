// Writes generated MS/MS spectra as indexed mzML and prints MB/s of output
// (uncompressed text for .gz), spectra/s, peak RSS and the file's size, so
// the writer's speed can be followed. MB/s is given per second of wall time
// and per second of processor time (user + system): when others fill the
// disk, waiting for write-back slows the first but not the second.
//
//   bench_mzml_write OUT.mzML[.gz] [spectra] [peaks per spectrum]
//
// Run by hand; pin it to one core (taskset -c 0) when others are busy.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "BenchCheck.h"
#include "mzml/MzmlWriter.h"
#include "front/SpectrumFileReader.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mzml_write OUT.mzML[.gz] [spectra] [peaks]\n");
        return 2;
    }
    int spectra = argc > 2 ? std::atoi(argv[2]) : 50000;
    int peaks = argc > 3 ? std::atoi(argv[3]) : 300;
    bool gzip = false;
    isMzmlName(argv[1], gzip);

    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mzOf(150, 2000);
    std::lognormal_distribution<float> intensityOf(8, 2);
    // A pool of spectra made before the clock starts, written in turn.
    std::vector<ScanSpectrum> pool(1000);
    for (ScanSpectrum& s : pool) {
        s.precursorMz = mzOf(rng) / 2;
        s.activation = ActivationMethod::CID;
        // sorted m/z values of 4 decimals, as instruments give them
        double mz = 150;
        for (int k = 0; k < peaks; ++k) {
            mz += mzOf(rng) / peaks;
            s.addPeak(std::round(mz * 1e4) / 1e4, intensityOf(rng));
        }
        s.addChargeState(2, s.precursorMz * 2 - 1.00727649);
    }
    MzmlWriter w;
    w.source.dataPath = "bench.mzXML";
    w.source.format = SpectrumFileFormat::mzXML;
    w.source.assignedCharges = true;
    auto processorSeconds = [] {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double processorStart = processorSeconds();
    auto start = std::chrono::steady_clock::now();
    if (!createMzml(w, argv[1], gzip)) return 1;
    for (int i = 1; i <= spectra; ++i) {
        ScanSpectrum& s = pool[std::size_t(i) % pool.size()];
        s.startScan = s.endScan = i;
        s.retentionTime = float(i) * 0.3f;
        if (!appendMzml(w, s)) return 1;
    }
    if (!finishMzml(w)) return 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct stat st{};
    stat(argv[1], &st);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double cpu = processorSeconds() - processorStart;
    std::printf("%d spectra, %.1f MB text, %.1f MB file, %.2f s: %.0f MB/s of text, %.0f spectra/s, "
                "%.2f s processor: %.0f MB/s, peak RSS %.1f MB\n",
                spectra, double(w.position) / 1e6, double(st.st_size) / 1e6, seconds, double(w.position) / 1e6 / seconds,
                spectra / seconds, cpu, double(w.position) / 1e6 / cpu, double(u.ru_maxrss) / 1024.0);
    // The file read back through the reader front holds every spectrum and peak written.
    SpectrumFileReader reader;
    ScanSpectrum s;
    long long read = 0, readPeaks = 0;
    for (bool got = reader.readSpectrum(argv[1], s, SpectrumFileFormat::mzML); got && s.startScan != 0;
         got = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML)) {
        ++read;
        readPeaks += (long long)s.peaks.size();
    }
    benchCheck(read == spectra && readPeaks == (long long)spectra * peaks,
               std::to_string(read) + " spectra and " + std::to_string(readPeaks) + " peaks read back");
    return benchStatus();
}
