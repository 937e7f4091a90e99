// Reading and writing speed of the flat spectrum files, through the reader
// and writing fronts as the matching phase uses them.
//
//   bench_flat [DIR/BASE]        (default bench-data/run; make the files with ms2gen)
//   bench_flat --read FILE [passes]
//
// For each of BASE.ms2, .bms2, .cms2 (and the other flat formats present):
// one untimed pass to warm the file cache, then a timed pass that reads every
// spectrum and appends them in batches of 501 to BASE.out.<format>, timing
// the reading calls and the writing calls apart. Prints MB/s of the file
// read and of the file written, spectra and peaks per second, a checksum of
// what was read, and the peak resident memory, which should not grow with
// the file. For the text formats the writing pass also formats each batch
// into memory alone (the scan and peak lines of the .ms2 writer at its
// precisions, no file), timed apart as "format". With --read, reads one
// existing flat file (format from its name) `passes` times (default 5) and
// reports each pass, the best in wall and in processor time, and the
// checksum, which must be the same on every pass (one pass for callgrind).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "BenchCheck.h"
#include "spectra/ScanSpectrum.h"
#include "flat/FlatFormat.h"
#include "flat/TextFormat.h"
#include "front/SpectrumFileReader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pass {
    long spectra = 0, peaks = 0;
    double checksum = 0;
    double readSeconds = 0, writeSeconds = 0;
    double formatSeconds = 0, formatBytes = 0;
};

// The text of a batch as the writer makes it, into memory; its size.
std::size_t formatBatch(const SpectrumBatch& batch, std::string& text, TextBlock& block) {
    text.clear();
    for (const ScanSpectrum& s : batch.spectra) {
        writeScanLines(text, s, block);
        writePeakLines(text, s, 4, 1, block);
    }
    return text.size();
}

double peakRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

Pass run(const std::string& in, SpectrumFileFormat format, const std::string* out) {
    Pass p;
    SpectrumFileReader reader, writer;
    SpectrumBatch batch;
    ScanSpectrum s;
    const bool text = format == SpectrumFileFormat::ms2 || format == SpectrumFileFormat::ms1;
    std::string formatted;
    TextBlock block;
    auto timeFormat = [&] {
        if (!text) return;
        auto f0 = Clock::now();
        p.formatBytes += double(formatBatch(batch, formatted, block));
        p.formatSeconds += std::chrono::duration<double>(Clock::now() - f0).count();
    };
    auto t0 = Clock::now();
    bool got = reader.readSpectrum(in.c_str(), s, format);
    p.readSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (out) {
        std::memcpy(batch.header.lines, reader.header().lines, sizeof batch.header.lines);
        auto w0 = Clock::now();
        writer.writeSpectrumFile(out->c_str(), batch, format);
        p.writeSeconds += std::chrono::duration<double>(Clock::now() - w0).count();
    }
    while (got) {
        ++p.spectra;
        p.peaks += long(s.peakCount());
        p.checksum += s.startScan + s.precursorMz + s.retentionTime;
        for (const PeakPoint& pk : s.peaks) p.checksum += pk.mz * 1e-3 + pk.intensity * 1e-6;
        if (out) {
            batch.addSpectrum(s);
            if (batch.spectrumCount() > 500) {
                timeFormat();
                auto w0 = Clock::now();
                writer.appendSpectraAs(out->c_str(), batch, format);
                p.writeSeconds += std::chrono::duration<double>(Clock::now() - w0).count();
                batch.spectra.clear();
            }
        }
        auto r0 = Clock::now();
        got = reader.readSpectrum(nullptr, s, format);
        p.readSeconds += std::chrono::duration<double>(Clock::now() - r0).count();
    }
    if (out) {
        timeFormat();
        auto w0 = Clock::now();
        writer.appendSpectraAs(out->c_str(), batch, format);
        p.writeSeconds += std::chrono::duration<double>(Clock::now() - w0).count();
    }
    return p;
}

// User and system time of the process so far.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int readExisting(const std::string& path, int passes) {
    SpectrumFileFormat format = SpectrumFileReader().detectFormat(path.c_str());
    if (!isFlatFormat(format)) {
        std::fprintf(stderr, "%s is no flat spectrum file\n", path.c_str());
        return 1;
    }
    const double mb = double(std::filesystem::file_size(path)) / 1e6;
    double best = 0, bestCpu = 0;
    Pass first;
    bool same = true;
    for (int pass = 0; pass < passes; ++pass) {
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        Pass p = run(path, format, nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpuSeconds() - cpu0;
        if (pass == 0) first = p;
        same = same && p.spectra == first.spectra && p.peaks == first.peaks && p.checksum == first.checksum;
        if (pass == 0 || seconds < best) best = seconds;
        if (pass == 0 || cpu < bestCpu) bestCpu = cpu;
        std::printf("read %8.1f MB in %6.3f s (%6.3f s processor): %7.1f MB/s\n", mb, seconds, cpu, mb / seconds);
    }
    std::printf("best %6.3f s: %7.1f MB/s; in processor time %6.3f s: %7.1f MB/s\n", best, mb / best, bestCpu,
                mb / bestCpu);
    std::printf("  %ld spectra, %ld peaks, checksum %.6e\n", first.spectra, first.peaks, first.checksum);
    benchCheck(same, path + " reads the same on every pass");
    return benchStatus();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--read") == 0)
        return readExisting(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
    std::string base = argc > 1 ? argv[1] : "bench-data/run";
    struct Fmt {
        const char* ext;
        SpectrumFileFormat format;
    };
    const Fmt formats[] = {{"ms2", SpectrumFileFormat::ms2},   {"bms2", SpectrumFileFormat::bms2},
                           {"cms2", SpectrumFileFormat::cms2}, {"ms1", SpectrumFileFormat::ms1},
                           {"zs", SpectrumFileFormat::zs},     {"uzs", SpectrumFileFormat::uzs},
                           {"bms1", SpectrumFileFormat::bms1}, {"cms1", SpectrumFileFormat::cms1}};
    int found = 0;
    Pass firstMs2, firstMs1;
    for (const Fmt& f : formats) {
        std::string in = base + "." + f.ext;
        if (!std::filesystem::exists(in)) continue;
        ++found;
        std::string out = base + ".out." + f.ext;
        double inMb = double(std::filesystem::file_size(in)) / 1e6;
        run(in, f.format, nullptr);  // warm the cache
        Pass readOnly = run(in, f.format, nullptr);
        Pass both = run(in, f.format, &out);
        double outMb = double(std::filesystem::file_size(out)) / 1e6;
        std::printf(
            "%-5s read  %8.1f MB in %6.3f s: %7.1f MB/s, %9.0f spectra/s, %6.1f M peaks/s (%ld spectra, %ld peaks, "
            "checksum %.6e)\n",
            f.ext, inMb, readOnly.readSeconds, inMb / readOnly.readSeconds, double(readOnly.spectra) / readOnly.readSeconds,
            double(readOnly.peaks) / readOnly.readSeconds / 1e6, readOnly.spectra, readOnly.peaks, readOnly.checksum);
        std::printf("%-5s write %8.1f MB in %6.3f s: %7.1f MB/s, %9.0f spectra/s (read again in %.3f s)\n", f.ext,
                    outMb, both.writeSeconds, outMb / both.writeSeconds, double(both.spectra) / both.writeSeconds,
                    both.readSeconds);
        if (both.formatSeconds > 0)
            std::printf("%-5s format %7.1f MB in %6.3f s: %7.1f MB/s (the text alone, in memory)\n", f.ext,
                        both.formatBytes / 1e6, both.formatSeconds, both.formatBytes / 1e6 / both.formatSeconds);
        benchCheck(both.checksum == readOnly.checksum && both.spectra == readOnly.spectra,
                   std::string(f.ext) + ": both passes read the same spectra");
        Pass again = run(out, f.format, nullptr);
        benchCheck(again.spectra == readOnly.spectra && again.peaks == readOnly.peaks,
                   std::string(f.ext) + ": the file written reads back with as many spectra and peaks");
        // ms2gen writes the same spectra in every format of a kind.
        Pass& first = (f.format == SpectrumFileFormat::ms2 || f.format == SpectrumFileFormat::bms2 ||
                       f.format == SpectrumFileFormat::cms2) ? firstMs2 : firstMs1;
        if (first.spectra == 0) first = readOnly;
        benchCheck(readOnly.spectra == first.spectra && readOnly.peaks == first.peaks,
                   std::string(f.ext) + ": as many spectra and peaks as the first format of its kind");
        std::filesystem::remove(out);
    }
    if (!found) {
        std::fprintf(stderr, "no %s.<format> files; make them with ms2gen\n", base.c_str());
        return 1;
    }
    std::printf("peak RSS %.1f MB\n", peakRssMb());
    return benchStatus();
}
