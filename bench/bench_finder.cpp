// Times the isotope finder apart from the reader: reads the MS1 scans of a
// run once (profile scans centroided, as tarvex-qv does), then runs
// IsotopeFinder::find over all of them ROUNDS times and prints the best
// round's M peaks/s, ns per peak, the distributions found and a checksum of
// their fields, so that a fast wrong answer shows.
//
//   bench_finder FILE [ROUNDS]
//
// Run by hand, pinned to one core (taskset -c N).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchCheck.h"
#include "finder/Centroid.h"
#include "finder/IsotopeFinder.h"
#include "finder/PeakLinks.h"
#include "front/SpectrumFileReader.h"
#include "tests/finder/PlainLinks.h"

namespace {

// On Linux ru_maxrss counts kilobytes, hence the division by 1024. It is a high-water mark of the
// whole process, so the figure main prints last also covers the loaded scans and the link arrays.
double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Order-sensitive hash of the bytes of every field of what was found.
std::uint64_t checksum(const std::vector<FoundDistribution>& found, std::uint64_t h) {
    // One FNV-1a step per byte: xor, then multiply, wrapping modulo 2^64. It updates the by-value
    // h, which the caller passes back in for the next scan.
    auto mix = [&h](const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for (const FoundDistribution& d : found) {
        // Fields are mixed one at a time so that padding bytes inside the struct stay out of the
        // hash. Raw bytes are hashed, so a difference in the last bit of a double already changes
        // the sum.
        mix(&d.monoMass, sizeof d.monoMass);
        mix(&d.charge, sizeof d.charge);
        mix(&d.intensity, sizeof d.intensity);
        mix(&d.baseMz, sizeof d.baseMz);
        mix(&d.lowMz, sizeof d.lowMz);
        mix(&d.highMz, sizeof d.highMz);
        mix(&d.peaks, sizeof d.peaks);
        mix(&d.monoSeen, sizeof d.monoSeen);
        mix(&d.score, sizeof d.score);
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_finder FILE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS1);
    SpectrumFileFormat format = SpectrumFileFormat::unrecognized;
    if (reader.open(argv[1], format) != OpenResult::opened) return 1;
    std::vector<std::vector<PeakPoint>> scans;
    ScanSpectrum spectrum;
    std::uint64_t peaks = 0;
    // A null name goes on with the file opened above; any result other than a spectrum ends the
    // loop.
    while (reader.read(nullptr, spectrum, format) == ReadResult::spectrum) {
        if (spectrum.scanKind != ScanKind::MS1) continue;
        // Counted before centroiding, so the per-peak figures below refer to peaks as read: a
        // profile scan of 1000 points that gives 100 centroids counts as 1000.
        peaks += spectrum.peaks.size();
        if (spectrum.profile) {
            std::vector<PeakPoint> centroids;
            centroidProfile(spectrum.peaks, centroids);
            scans.push_back(std::move(centroids));
        } else {
            // Copied, not moved, because spectrum is filled again by the next read; the centroids
            // above are local and can be given away.
            scans.push_back(spectrum.peaks);
        }
    }
    IsotopeFinder finder;
    std::vector<FoundDistribution> found;
    double best = 1e300;
    std::uint64_t sum = 0, count = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // The hash starts afresh each round but runs on through all scans, so equal rounds must
        // end on the same value.
        std::uint64_t h = 14695981039346656037ull, n = 0;
        for (const std::vector<PeakPoint>& s : scans) {
            found.clear();
            finder.find(s, found);
            // Hashing lies inside the timed span, so its cost is part of the round's time.
            h = checksum(found, h);
            n += found.size();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // sum and count still hold the previous round here; agreement with round 0 follows as long
        // as every earlier check held too.
        if (r > 0) benchCheck(h == sum && n == count, "round " + std::to_string(r) + " same as round 0");
        sum = h;
        count = n;
        if (seconds < best) best = seconds;
    }
    // The links alone, charges 1 to 6, over the same scans (sorted, as find() has them).
    std::vector<std::vector<double>> mzs, heights;
    for (const std::vector<PeakPoint>& s : scans) {
        std::vector<PeakPoint> sorted = s;
        std::stable_sort(sorted.begin(), sorted.end(), [](const PeakPoint& a, const PeakPoint& b) { return a.mz < b.mz; });
        mzs.emplace_back();
        heights.emplace_back();
        for (const PeakPoint& p : sorted) {
            mzs.back().push_back(p.mz);
            heights.back().push_back(p.intensity);
        }
    }
    std::vector<std::int32_t> up, down, plainUp, plainDown;
    double fastLinks = 1e300, plainLinks = 1e300;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
        double fast = 0, plain = 0;
        for (std::size_t s = 0; s < mzs.size(); ++s) {
            const std::size_t n = mzs[s].size();
            // One row of n entries per charge: peak i at charge z sits at (z - 1) * n + i, so with
            // n = 100 the row of charge 3 starts at 200. resize keeps old values, so
            // linkIsotopeSteps has to write every entry, with -1 where plainUp and plainDown keep
            // theirs.
            up.resize(6 * n);
            down.resize(6 * n);
            auto start = std::chrono::steady_clock::now();
            linkIsotopeSteps(mzs[s].data(), heights[s].data(), n, 1, 6, FinderOptions().ppm, up.data(), down.data());
            auto mid = std::chrono::steady_clock::now();
            plainUp.assign(6 * n, -1);
            plainDown.assign(6 * n, -1);
            for (std::int32_t z = 1; z <= 6; ++z)
                linkPlainly(mzs[s].data(), heights[s].data(), n, z, FinderOptions().ppm, plainUp.data() + (z - 1) * n,
                            plainDown.data() + (z - 1) * n);
            auto end = std::chrono::steady_clock::now();
            fast += std::chrono::duration<double>(mid - start).count();
            plain += std::chrono::duration<double>(end - mid).count();
            // Compared after the last clock reading, so it costs neither side time. After a first
            // mismatch the && skips further comparisons.
            same = same && up == plainUp && down == plainDown;
        }
        // Each minimum is taken on its own, so the two may come from different rounds.
        fastLinks = std::min(fastLinks, fast);
        plainLinks = std::min(plainLinks, plain);
    }
    benchCheck(same, "links the same as the moving pointer's");
    std::printf("%zu MS1 scans, %llu peaks, %llu distributions, checksum %016llx\n", scans.size(),
                static_cast<unsigned long long>(peaks), static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(sum));
    // For example, 10 million peaks in a best round of 0.5 s print as 20 M peaks/s and 50 ns/peak.
    std::printf("find: best of %d %.4f s, %.2f M peaks/s, %.1f ns/peak, peak RSS %.1f MB\n", rounds, best,
                double(peaks) / best / 1e6, best * 1e9 / double(peaks), peakRssMb());
    std::printf("links alone, charges 1-6 (the moving pointer\'s reset included): best %.1f ns/peak, moving pointer %.1f ns/peak\n",
                fastLinks * 1e9 / double(peaks), plainLinks * 1e9 / double(peaks));
    return benchStatus();
}
