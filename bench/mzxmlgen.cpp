// Writes realistic LC-MS/MS runs as mzXML and mzData for bench_xml: an MS1
// scan of 1500 to 2500 peaks followed by ten MS2 scans of 100 to 600 peaks,
// repeated until the file reaches the asked size. Fixed seed: the same
// arguments give the same files.
//
//   mzxmlgen [folder [megabytes [variant...]]]
//
// folder defaults to bench-data, megabytes to 2048. Variants (default all):
//   indexed     msconvert layout, 32-bit, network order, index
//   noindex     the same without the index
//   zlib        the same, zlib-compressed, indexed
//   64bit       the same, 64-bit values, indexed
//   little      32-bit little-endian, one-line tags and MS2 scans nested in
//               MS1 scans, spaced index lines
//   mzdata      mzData, 64-bit m/z and 32-bit intensities, little-endian

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/xmlrun/XmlRunWriter.h"

namespace {

using xmlfixture::Peak;
using xmlfixture::Scan;

struct RunMaker {
    std::mt19937_64 rng{20240611};
    std::int32_t num = 0;
    double rt = 1200.0;

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    Scan next() {
        Scan s;
        s.num = ++num;
        s.msLevel = (num - 1) % 11 == 0 ? 1 : 2;
        rt += uniform(0.05, 0.4);
        s.rtSeconds = std::round(rt * 100) / 100;
        int n = s.msLevel == 1 ? int(uniform(1500, 2500)) : int(uniform(100, 600));
        double lo = s.msLevel == 1 ? 350.0 : 110.0;
        double hi = s.msLevel == 1 ? 1800.0 : 2000.0;
        if (s.msLevel == 2) {
            s.precursorMz = uniform(400, 1200);
            s.charge = 2 + int(uniform(0, 3));
        }
        s.peaks.resize(std::size_t(n));
        double mz = lo;
        double step = (hi - lo) / n;
        std::lognormal_distribution<double> intensity(8.0, 1.5);
        for (Peak& p : s.peaks) {
            mz += uniform(0.05, 2.0) * step;
            p.mz = mz;
            p.intensity = intensity(rng);
        }
        return s;
    }
};

template <class Writer>
bool writeRun(const std::string& path, Writer& w, std::int64_t bytes, const char* label) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    RunMaker maker;
    // The scan count in the header is not known in advance; writers leave it
    // approximate as well.
    w.begin(0);
    while (w.position() < bytes) {
        w.scan(maker.next());
        if (w.out.size() > (8u << 20) && !w.flushTo(f)) break;
    }
    w.end();
    bool ok = w.flushTo(f);
    ok = std::fclose(f) == 0 && ok;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %s: %d scans, %.1f MB in %.1f s%s\n", label, path.c_str(), maker.num, double(w.flushed) / 1e6, s,
                ok ? "" : " (write failed)");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "bench-data";
    double megabytes = argc > 2 ? std::atof(argv[2]) : 2048;
    std::vector<std::string> variants;
    for (int i = 3; i < argc; ++i) variants.push_back(argv[i]);
    if (variants.empty()) variants = {"indexed", "noindex", "zlib", "64bit", "little", "mzdata"};
    ::mkdir(folder.c_str(), 0755);
    const std::int64_t bytes = std::int64_t(megabytes * 1e6);
    bool ok = true;
    for (const std::string& v : variants) {
        xmlfixture::MzXmlWriter w;
        if (v == "indexed") {
        } else if (v == "noindex") {
            w.layout.index = false;
        } else if (v == "zlib") {
            w.layout.zlib = true;
        } else if (v == "64bit") {
            w.layout.precision = 64;
        } else if (v == "little") {
            w.layout.style = xmlfixture::Style::fileconverter;
            w.layout.network = false;
        } else if (v == "mzdata") {
            xmlfixture::MzDataWriter d;
            ok = writeRun(folder + "/run-mzdata.mzData", d, bytes, "mzdata") && ok;
            continue;
        } else {
            std::fprintf(stderr, "unknown variant %s\n", v.c_str());
            return 2;
        }
        ok = writeRun(folder + "/run-" + v + ".mzXML", w, bytes, v.c_str()) && ok;
    }
    return ok ? 0 : 1;
}
