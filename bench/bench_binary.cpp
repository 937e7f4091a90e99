// Benchmark of the binary (.bms2) and compressed (.cms2) spectrum files:
// writing, reading, and zlib's own uncompress on the same compressed blocks.
//
//   bench_binary [spectra] [folder]
//   bench_binary --read FILE.cms2 [passes]
//
// Generates `spectra` (default 150000) realistic MS2 spectra of 100 to 600
// peaks from a fixed seed (a pool of distinct spectra cycled with new scan
// numbers), writes them to <folder>/bench.bms2 and <folder>/bench.cms2
// (default folder bench-data), reads each file twice and reports the second,
// warm-cache pass. With --read, reads an existing version 3 .cms2 file (one
// that tarvex wrote from a real run) `passes` times (default 5), reports each
// pass and the best, and checks what the reader gives against zlib's
// uncompress of the same blocks. One core; run by hand.

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "flat/BinaryFormat.h"
#include "flat/FlatInput.h"
#include "front/SpectrumFileReader.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User and system time of the process so far.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// An MS2 spectrum as an instrument gives it: sorted m/z at 4 decimals
// between 100 and the precursor's mass, intensities spread over decades,
// one or two charge states and sometimes extended ones.
ScanSpectrum makeSpectrum(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ScanSpectrum s;
    const double precursor = 350.0 + 1250.0 * unit(rng);
    const int charge = 2 + int(rng() % 3);
    s.precursorMz = std::round(precursor * 1e4) / 1e4;
    s.retentionTime = float(100.0 * unit(rng));
    s.basePeakIntensity = float(1e5 + 1e7 * unit(rng));
    s.basePeakMz = 100.0 + 1000.0 * unit(rng);
    s.totalIonCurrent = 1e6 + 1e9 * unit(rng);
    s.ionInjectionTime = float(1.0 + 99.0 * unit(rng));
    s.addChargeState(charge, precursor * charge - (charge - 1) * 1.00727649);
    if (rng() % 3 == 0) s.addChargeState(charge + 1, precursor * (charge + 1) - charge * 1.00727649);
    if (rng() % 4 == 0) s.addExtChargeState(charge, precursor * charge, s.retentionTime, float(1e6 * unit(rng)));
    const std::size_t n = 100 + std::size_t(rng() % 501);
    const double top = std::min(2000.0, precursor * charge);
    std::vector<double> mz(n);
    for (double& m : mz) m = std::round((100.0 + (top - 100.0) * unit(rng)) * 1e4) / 1e4;
    std::sort(mz.begin(), mz.end());
    std::lognormal_distribution<double> intensity(6.0, 1.8);
    for (double m : mz) s.addPeak(m, float(std::round(intensity(rng) * 10.0) / 10.0));
    return s;
}

struct Checksum {
    std::uint64_t spectra = 0;
    std::uint64_t peaks = 0;
    double sum = 0;  // m/z and intensities of every peak, charge masses
    void add(const ScanSpectrum& s) {
        ++spectra;
        peaks += s.peaks.size();
        for (const PeakPoint& p : s.peaks) sum += p.mz + double(p.intensity);
        for (const ChargeState& z : s.chargeStates) sum += z.mass;
    }
};

struct WriteFigures {
    double encodeSeconds = 0;
    double totalSeconds = 0;
    std::uint64_t bytes = 0;
};

// Writes the file as the writing front does: batches of 500 spectra encoded
// into one buffer, then one fwrite per batch.
WriteFigures writeFile(const std::string& path, std::vector<ScanSpectrum>& pool, std::size_t count,
                       bool compress) {
    WriteFigures w;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::string out(kBinaryFileHeaderSize, '\0');
    const std::int32_t code = compress ? 4 : 3;
    std::memcpy(out.data(), &code, 4);
    std::memcpy(out.data() + 4, &kBinaryWriteVersion, 4);
    BinaryCodecState codec;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        // The pool's spectra come round again with new scan numbers.
        ScanSpectrum& source = pool[i % pool.size()];
        source.startScan = source.endScan = std::int32_t(i + 1);
        const auto t = Clock::now();
        writeBinarySpectrum(out, source, compress, codec);
        w.encodeSeconds += secondsSince(t);
        if ((i + 1) % 500 == 0 || i + 1 == count) {
            if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) std::exit(1);
            w.bytes += out.size();
            out.clear();
        }
    }
    if (std::fclose(f) != 0) std::exit(1);
    w.totalSeconds = secondsSince(start);
    return w;
}

// Opens a binary file as the reader front does and reads every spectrum.
double readFile(const std::string& path, Checksum& sum) {
    const auto start = Clock::now();
    FlatInput reader;
    if (!openFlatInput(reader, path.c_str())) std::exit(1);
    reader.fileSize = std::int64_t(std::filesystem::file_size(path));
    unsigned char codeAndVersion[8];
    if (!readExact(reader, codeAndVersion, 8)) std::exit(1);
    std::memcpy(&reader.fileCode, codeAndVersion, 4);
    std::memcpy(&reader.fileVersion, codeAndVersion + 4, 4);
    reader.binary = true;
    reader.compressed = reader.fileCode == 2 || reader.fileCode == 4;
    if (!readExact(reader, reader.header.lines, sizeof reader.header.lines)) std::exit(1);
    ScanSpectrum record;
    for (;;) {
        record.clear();
        record.scanKind = ScanKind::MS2;
        if (!delivered(readBinarySpectrum(reader, record))) break;
        sum.add(record);
    }
    return secondsSince(start);
}

// zlib's uncompress over the compressed blocks of a version 3 .cms2 file
// held in memory: the bound the reader can approach. With `sum`, also the
// checksum of the values as the reader would give them.
double uncompressBlocks(const std::string& path, std::uint64_t& inflated, Checksum* sum = nullptr) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
    std::fclose(f);
    std::vector<unsigned char> out, mzBytes;
    const auto start = Clock::now();
    std::size_t pos = kBinaryFileHeaderSize;
    auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    while (pos + 72 <= bytes.size()) {
        const std::int32_t nZ = i32(pos + 60), nEZ = i32(pos + 64), n = i32(pos + 68);
        const std::size_t charges = pos + 72;
        pos += 72 + std::size_t(nZ) * 12 + std::size_t(nEZ) * 20;
        const std::int32_t a = i32(pos), b = i32(pos + 4);
        pos += 8;
        for (int block = 0; block < 2; ++block) {
            uLongf size = uLongf(n) * (block == 0 ? 8 : 4);
            out.resize(size + 1);
            const std::int32_t length = block == 0 ? a : b;
            if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data() + pos), uLong(length)) !=
                Z_OK)
                std::exit(1);
            inflated += size;
            pos += std::size_t(length);
            if (block == 0 && sum) mzBytes.assign(out.begin(), out.begin() + std::ptrdiff_t(size));
        }
        if (!sum) continue;
        ++sum->spectra;
        sum->peaks += std::uint64_t(n);
        for (std::size_t i = 0; i < std::size_t(n); ++i) {
            double mz;
            float intensity;
            std::memcpy(&mz, mzBytes.data() + 8 * i, 8);
            std::memcpy(&intensity, out.data() + 4 * i, 4);
            sum->sum += mz + double(intensity);
        }
        for (std::int32_t z = 0; z < nZ; ++z) {
            double mass;
            std::memcpy(&mass, bytes.data() + charges + 12 * std::size_t(z) + 4, 8);
            sum->sum += mass;
        }
    }
    return secondsSince(start);
}

void report(const char* what, double seconds, std::uint64_t bytes, std::uint64_t spectra) {
    std::printf("%-34s %8.3f s %9.1f MB/s %10.0f spectra/s %8.1f ns/spectrum\n", what, seconds,
                double(bytes) / 1e6 / seconds, double(spectra) / seconds, seconds * 1e9 / double(spectra));
}

// Reads an existing file `passes` times: every pass, the best, and the
// check against zlib.
int readExisting(const std::string& path, int passes) {
    const std::uint64_t size = std::filesystem::file_size(path);
    double best = 0, bestCpu = 0;
    Checksum first;
    bool same = true;
    for (int pass = 0; pass < passes; ++pass) {
        Checksum sum;
        const double cpuStart = cpuSeconds();
        const double seconds = readFile(path, sum);
        const double cpu = cpuSeconds() - cpuStart;
        if (pass == 0) first = sum;
        same = same && sum.spectra == first.spectra && sum.peaks == first.peaks && sum.sum == first.sum;
        if (pass == 0 || seconds < best) best = seconds;
        if (pass == 0 || cpu < bestCpu) bestCpu = cpu;
        report("read", seconds, size, sum.spectra);
    }
    report("read, best pass", best, size, first.spectra);
    // Processor time leaves out the time the process waited for its core
    // on a busy machine.
    report("read, best pass in processor time", bestCpu, size, first.spectra);
    std::printf("  %llu spectra, %llu peaks, checksum %.6e\n", (unsigned long long)first.spectra,
                (unsigned long long)first.peaks, first.sum);
    benchCheck(same, path + " reads the same on every pass");
    std::uint64_t inflated = 0;
    Checksum zlib;
    const double zlibSeconds = uncompressBlocks(path, inflated, &zlib);
    report("zlib uncompress, same blocks", zlibSeconds, size, zlib.spectra);
    benchCheck(zlib.spectra == first.spectra && zlib.peaks == first.peaks && zlib.sum == first.sum,
               path + " reads the values zlib's uncompress gives");
    return benchStatus();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--read") == 0)
        return readExisting(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 150000;
    const std::string folder = argc > 2 ? argv[2] : "bench-data";
    std::filesystem::create_directories(folder);
    const std::string bms = folder + "/bench.bms2";
    const std::string cms = folder + "/bench.cms2";

    std::mt19937_64 rng(20240611);
    std::vector<ScanSpectrum> pool(std::min<std::size_t>(count, 4000));
    std::uint64_t poolPeaks = 0;
    for (ScanSpectrum& s : pool) {
        s = makeSpectrum(rng);
        poolPeaks += s.peaks.size();
    }
    std::printf("%zu spectra (a pool of %zu, %.1f peaks each on average)\n", count, pool.size(),
                double(poolPeaks) / double(pool.size()));

    WriteFigures wb = writeFile(bms, pool, count, false);
    report("bms2 encode (writeBinarySpectrum)", wb.encodeSeconds, wb.bytes, count);
    report("bms2 write (encode + fwrite)", wb.totalSeconds, wb.bytes, count);
    WriteFigures wc = writeFile(cms, pool, count, true);
    report("cms2 encode (compress)", wc.encodeSeconds, wc.bytes, count);
    report("cms2 write (encode + fwrite)", wc.totalSeconds, wc.bytes, count);

    Checksum written;  // what each file must give back, in the order written
    for (std::size_t i = 0; i < count; ++i) written.add(pool[i % pool.size()]);
    for (const std::string& path : {bms, cms}) {
        Checksum cold, warm;
        readFile(path, cold);
        const double seconds = readFile(path, warm);
        const std::uint64_t size = std::filesystem::file_size(path);
        report(path == bms ? "bms2 read (warm)" : "cms2 read (warm)", seconds, size, warm.spectra);
        std::printf("  %llu spectra, %llu peaks, checksum %.6e\n", (unsigned long long)warm.spectra,
                    (unsigned long long)warm.peaks, warm.sum);
        benchCheck(warm.spectra == written.spectra && warm.peaks == written.peaks && warm.sum == written.sum &&
                       cold.sum == warm.sum,
                   path + " reads back every spectrum written, peak for peak");
    }
    std::printf("peak RSS after writing and reading %ld MB\n", peakRssMb());
    std::uint64_t inflated = 0;  // the .cms2 file is now loaded whole, outside the reader
    const double zlibSeconds = uncompressBlocks(cms, inflated);
    report("zlib uncompress, same blocks", zlibSeconds, std::filesystem::file_size(cms), count);
    std::printf("  %.1f MB inflated, %.1f MB/s of output\n", double(inflated) / 1e6,
                double(inflated) / 1e6 / zlibSeconds);
    std::printf("peak RSS with the .cms2 file in memory %ld MB\n", peakRssMb());
    benchCheck(inflated == written.peaks * 12, "zlib inflates 12 bytes per peak written");
    return benchStatus();
}
