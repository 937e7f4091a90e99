// Fuzzes tarvex-qv's own code on file input. The first byte chooses:
//
//   even   the rest is a peak list (8-byte m/z, 4-byte intensity, native
//          order) given to the centroider and the finder directly; every
//          distribution found must be well formed, and the isotope links of
//          its peaks (byte 1: the ppm tolerance) must be those that one
//          pointer per charge moving up the peaks finds;
//   odd    the rest is written to a scratch .ms1 file that the whole command
//          reads; every line of the QV file it writes must have its fields.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "finder/Centroid.h"
#include "finder/IsotopeFinder.h"
#include "finder/PeakLinks.h"
#include "finder/QvCommand.h"
#include "tests/finder/PlainLinks.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void checkFound(const std::vector<FoundDistribution>& found, const FinderOptions& o) {
    for (const FoundDistribution& d : found) {
        check(d.charge >= o.minCharge && d.charge <= o.maxCharge);
        check(std::isfinite(d.monoMass) && std::isfinite(d.intensity) && d.intensity > 0);
        check(d.lowMz <= d.baseMz && d.baseMz <= d.highMz);
        check(d.score >= o.minScore - 1e-9 && d.score <= 1 + 1e-9);
        check(d.peaks >= 2);
    }
}

void checkLinks(const std::vector<PeakPoint>& peaks, double ppm) {
    std::vector<PeakPoint> kept;
    for (const PeakPoint& p : peaks)
        if (p.mz > 0 && p.mz < 1e6 && std::isfinite(p.intensity)) kept.push_back(p);
    std::stable_sort(kept.begin(), kept.end(), [](const PeakPoint& a, const PeakPoint& b) { return a.mz < b.mz; });
    const std::size_t n = kept.size();
    std::vector<double> m(n), height(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i] = kept[i].mz;
        height[i] = kept[i].intensity;
    }
    std::vector<std::int32_t> up(6 * n), down(6 * n), plainUp(6 * n, -1), plainDown(6 * n, -1);
    linkIsotopeSteps(m.data(), height.data(), n, 1, 6, ppm, up.data(), down.data());
    for (std::int32_t z = 1; z <= 6; ++z)
        linkPlainly(m.data(), height.data(), n, z, ppm, plainUp.data() + (z - 1) * n, plainDown.data() + (z - 1) * n);
    check(up == plainUp && down == plainDown);
}

void findInPeaks(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const double ppm = 1 + data[0] % 100;
    ++data;
    --size;
    std::vector<PeakPoint> peaks;
    for (std::size_t i = 0; i + 12 <= size; i += 12) {
        PeakPoint p;
        std::memcpy(&p.mz, data + i, 8);
        std::memcpy(&p.intensity, data + i + 8, 4);
        peaks.push_back(p);
    }
    checkLinks(peaks, ppm);
    IsotopeFinder finder;
    std::vector<FoundDistribution> found;
    finder.find(peaks, found);
    checkFound(found, finder.options);
    std::vector<PeakPoint> centroids;
    centroidProfile(peaks, centroids);
    check(centroids.size() <= peaks.size());
    found.clear();
    finder.find(centroids, found);
    checkFound(found, finder.options);
}

void runCommand(const std::uint8_t* data, std::size_t size) {
    const std::string& in = fuzzPath(".ms1");
    static const std::string out = in + ".qv";
    if (!writeFuzzFile(in, data, size)) std::abort();
    std::remove(out.c_str());
    std::string a0 = "tarvex-qv", a1 = in, a2 = out;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    std::fflush(stdout);
    runTarvexQv(3, argv);
    std::FILE* fp = std::fopen(out.c_str(), "rb");
    if (!fp) return;
    char line[4096];
    while (std::fgets(line, sizeof line, fp)) {
        double a, b, c, d, e, f;
        float g;
        int z, scan;
        char token[300];
        if (line[0] == 'S')
            check(std::sscanf(line, "S\t%d\t%lf\t%299s", &scan, &a, token) == 3);
        else
            check(std::sscanf(line, "P\t%lf\t%d\t%f\t%lf\t%lf-%lf\t%lf\t%299s\t%lf", &a, &z, &g, &b, &c, &d, &e,
                              token, &f) == 9);
    }
    std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        findInPeaks(data + 1, size - 1);
    else
        runCommand(data + 1, size - 1);
    return 0;
}
