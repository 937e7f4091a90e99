// Speed of mzXML and mzData reading, one core, warm file cache.
//
//   bench_xml [--repeat N] [--base64-mb M] [--ms2-only 1] file...
//
// Prints, for base64 text made in memory and for each file: MB/s, items/s,
// a checksum of what was computed and the peak RSS so far. For a file:
//   index    readIndexOffset + readScanOffsets through the file's index
//            (MB/s of index text and of the whole file)
//   scan     the table built by scanning the whole file for start tags
//   MS2      every MS2 spectrum through the reader front, as a run reads them
//   all      every scan (empty kind filter): every peak array is decoded
// --ms2-only 1 times the MS2 pass alone (what a run reads; for profiles and
// instruction counts). Generate inputs with mzxmlgen first.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "front/SpectrumFileReader.h"
#include "xmlrun/XmlPeaks.h"
#include "xmlrun/XmlRun.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

std::int64_t fileSize(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return -1;
    off_t n = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return n;
}

// Reads the file once so that the timed passes find it in the page cache.
void warm(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buf(8 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

void benchBase64(int repeat, std::size_t megabytes) {
    const std::size_t bytes = megabytes << 20;
    std::vector<unsigned char> raw(bytes);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&raw[i], &v, 8);
    }
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(bytes / 3 * 4 + 4);
    for (std::size_t i = 0; i + 3 <= bytes; i += 3) {
        std::uint32_t v = (std::uint32_t(raw[i]) << 16) | (std::uint32_t(raw[i + 1]) << 8) | raw[i + 2];
        text += a[v >> 18];
        text += a[(v >> 12) & 63];
        text += a[(v >> 6) & 63];
        text += a[v & 63];
    }
    text += '<';
    std::vector<unsigned char> out(text.size() / 4 * 3 + 8);
    double best = 1e30;
    std::uint64_t sum = 0;
    bool right = true;
    for (int r = 0; r < repeat; ++r) {
        auto t = std::chrono::steady_clock::now();
        Base64Decoder d{Base64Mode::lenient};
        std::size_t used = 0;
        bool ended = false;
        std::size_t n = decodeBase64Chunk(d, text, out.data(), used, ended);
        double s = seconds(t);
        if (s < best) best = s;
        sum = 0;
        for (std::size_t i = 0; i < n; i += 4096) sum += out[i];
        right = right && n == bytes / 3 * 3 && ended && std::memcmp(out.data(), raw.data(), n) == 0;
    }
    benchCheck(right, "base64 decodes to the bytes encoded");
    std::printf("base64   %8.0f MB/s of text   %zu MB decoded   checksum %llu   peak RSS %.0f MB\n",
                double(text.size()) / best / 1e6, bytes >> 20, (unsigned long long)sum, peakRssMb());
}

// The best of `repeat` passes reading every spectrum of the file (`all`) or
// its MS/MS spectra alone, with the counts and a checksum of the last pass.
struct ReadPass {
    double best = 1e30;
    std::size_t spectra = 0, peaks = 0;
    double sum = 0;
};
ReadPass timeReading(const char* path, SpectrumFileFormat format, int repeat, bool all) {
    ReadPass pass;
    for (int r = 0; r < repeat; ++r) {
        SpectrumFileReader reader;
        if (!all) reader.setKindFilter(ScanKind::MS2);
        ScanSpectrum s;
        pass.spectra = pass.peaks = 0;
        pass.sum = 0;
        auto t = std::chrono::steady_clock::now();
        bool got = reader.readSpectrum(path, s, format);
        while (got && s.startScan != 0) {
            ++pass.spectra;
            pass.peaks += s.peaks.size();
            for (const PeakPoint& p : s.peaks) pass.sum += p.mz + double(p.intensity) * 1e-6;
            got = reader.readSpectrum(nullptr, s, format);
        }
        double sec = seconds(t);
        if (sec < pass.best) pass.best = sec;
    }
    return pass;
}

// The MS2 pass alone: what a run reads of the file.
void benchMs2(const char* path, int repeat) {
    const SpectrumFileFormat format = std::strstr(path, ".mzData") ? SpectrumFileFormat::mzData : SpectrumFileFormat::mzXML;
    warm(path);
    const ReadPass r = timeReading(path, format, repeat, false);
    std::printf("%s  MS2  %zu spectra   %zu peaks   %.1f ms   checksum %.6e   peak RSS %.0f MB\n", path, r.spectra, r.peaks,
                r.best * 1e3, r.sum, peakRssMb());
}

void benchFile(const char* path, int repeat) {
    std::size_t indexEntries = 0, scanEntries = 0, allSpectra = 0, ms2Spectra = 0;
    bool indexed = false;
    std::int64_t size = fileSize(path);
    if (size <= 0) {
        std::printf("%s: cannot read\n", path);
        return;
    }
    warm(path);
    const double mb = double(size) / 1e6;
    std::printf("%s (%.1f MB)\n", path, mb);
    {
        double best = 1e30;
        std::size_t entries = 0;
        bool fromIndex = false;
        std::int64_t indexAt = -1;
        for (int r = 0; r < repeat; ++r) {
            std::unique_ptr<XmlInput> run(openXmlRun(path));
            if (!run) return;
            auto t = std::chrono::steady_clock::now();
            indexAt = readIndexOffset(*run);
            std::int32_t last = 0;
            std::unique_ptr<ScanOffsetTable> table(readScanOffsets(*run, indexAt, last));
            double s = seconds(t);
            if (s < best) best = s;
            entries = table ? table->entries.size() : 0;
            fromIndex = table && table->fromIndex;
        }
        if (fromIndex) {
            double indexMb = double(size - indexAt) / 1e6;
            std::printf("  index  %8.0f MB/s of index (%.1f MB)  = %.0f MB/s of file   %zu scans   %.2f ms   peak RSS %.0f MB\n",
                        indexMb / best, indexMb, mb / best, entries, best * 1e3, peakRssMb());
        } else {
            std::printf("  index  none (table built by scanning)\n");
        }
        indexEntries = entries;
        indexed = fromIndex;
    }
    {
        double best = 1e30;
        std::size_t entries = 0;
        std::int64_t sum = 0;
        for (int r = 0; r < repeat; ++r) {
            std::unique_ptr<XmlInput> run(openXmlRun(path));
            if (!run) return;
            auto t = std::chrono::steady_clock::now();
            std::unique_ptr<ScanOffsetTable> table = scanForOffsets(*run);
            double s = seconds(t);
            if (s < best) best = s;
            entries = table->entries.size();
            sum = 0;
            for (const ScanOffsetEntry& e : table->entries) sum += e.offset % 1000003 + e.scanNumber;
        }
        std::printf("  scan   %8.0f MB/s   %zu scans   %.0f ms   checksum %lld   peak RSS %.0f MB\n", mb / best, entries,
                    best * 1e3, (long long)sum, peakRssMb());
        scanEntries = entries;
    }
    const SpectrumFileFormat format = std::strstr(path, ".mzData") ? SpectrumFileFormat::mzData : SpectrumFileFormat::mzXML;
    for (bool all : {false, true}) {
        const ReadPass r = timeReading(path, format, repeat, all);
        const double best = r.best;
        const std::size_t spectra = r.spectra, peaks = r.peaks;
        const double sum = r.sum;
        std::printf("  %-5s  %8.0f MB/s   %zu spectra (%.0f/s)   %zu peaks (%.1f M/s)   %.0f ms   checksum %.6e   peak RSS %.0f MB\n",
                    all ? "all" : "MS2", mb / best, spectra, double(spectra) / best, peaks, double(peaks) / best / 1e6,
                    best * 1e3, sum, peakRssMb());
        (all ? allSpectra : ms2Spectra) = spectra;
    }
    const std::string name = path;
    if (indexed) benchCheck(indexEntries == scanEntries, name + ": the index and the scan for start tags find the same scans");
    benchCheck(allSpectra == scanEntries && ms2Spectra <= allSpectra,
               name + ": the reader delivers every scan the table holds");
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::size_t base64Mb = 192;
    bool ms2Only = false;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--base64-mb") == 0) base64Mb = std::size_t(std::max(1, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--ms2-only") == 0) ms2Only = std::atoi(argv[i + 1]) != 0;
        else break;
    }
    if (ms2Only) {
        for (; i < argc; ++i) benchMs2(argv[i], repeat);
        return benchStatus();
    }
    // Files first: the peak RSS they show is then theirs alone.
    for (; i < argc; ++i) benchFile(argv[i], repeat);
    benchBase64(repeat, base64Mb);
    return benchStatus();
}
