// Times the assignment core on a QV results file made by qvgen:
//
//   bench_assign <file.qv> [phases]
//
// phases (default "read,find,find0,match"):
//   read   readResultsFile alone: MB/s
//   find   the two QV phases as a run takes them, with the default options
//          (the walk during the read, then findPersistentPeptides): MB/s of
//          QV file, peak memory (VmHWM) and bytes per hit beyond 64 MB
//   find0  the same with -g 0 (every run walks to the last scan; the walk
//          follows the read)
//   match  200,000 spectra held in memory against 100,000 of the peptides
//          found (findCandidates + assignChargeStates); 2,000 of them are
//          checked against the pass over all peptides
// Each phase prints its time, a checksum of its result and the peak RSS. The
// finder's result is checked: every hit read is either left in its scan or
// an observation of a peptide found; the program fails when one is not. The
// read phase runs on its own matcher, so that its peak memory is the find
// phase's only when that is higher.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "assign/PrecursorMatcher.h"
#include "tests/assign/ReferenceModel.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The kernel's high-water mark of resident memory, bytes (VmHWM).
double peakBytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return peakMegabytes() * 1048576.0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atof(line + 6);
    std::fclose(f);
    return kib * 1024.0;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull; }
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::uint64_t hitChecksum(const PrecursorMatcher& m, std::size_t& hits) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    hits = 0;
    for (const HitScan& s : m.scans) {
        h = mix(h, std::uint64_t(s.scanNumber));
        for (const IsotopeHit& x : s.hits) {
            h = mix(h, bits(x.monoMass) ^ std::uint64_t(x.charge));
            ++hits;
        }
    }
    return h;
}

std::uint64_t peptideChecksum(const PrecursorMatcher& m) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const PersistentPeptide& p : m.peptides) h = mix(h, bits(p.monoMass) ^ std::uint64_t(p.scanCount));
    return h;
}

struct QvRun {
    double readSeconds = 0;
    std::size_t hits = 0;  // as read
};

QvRun read(PrecursorMatcher& m, const char* path, bool report) {
    QvRun r;
    auto start = std::chrono::steady_clock::now();
    m.readResultsFile(path);
    r.readSeconds = seconds(start);
    std::uint64_t sum = hitChecksum(m, r.hits);
    r.hits = m.hitsRead;
    if (report) {
        double mb = double(std::filesystem::file_size(path)) / 1e6;
        std::printf("read: %.2f s, %.0f MB/s, %zu scans, %zu hits, checksum %016llx, peak RSS %.0f MB\n",
                    r.readSeconds, mb / r.readSeconds, m.scans.size(), r.hits, (unsigned long long)sum,
                    peakBytes() / 1048576.0);
    }
    return r;
}

// False when the hits left in the scans and the peptides' observations do
// not add up to the hits read.
bool hitsAccountedFor(const PrecursorMatcher& m, std::size_t hitsRead) {
    std::size_t left = 0;
    hitChecksum(m, left);
    left += m.hitsDropped;
    std::size_t observed = 0;
    for (const PersistentPeptide& p : m.peptides) observed += std::size_t(p.scanCount);
    for (const PersistentPeptide& p : m.removedPeptides) observed += std::size_t(p.scanCount);
    benchCheck(left + observed == hitsRead, std::to_string(hitsRead) + " hits read = " + std::to_string(left) +
                                                " left + " + std::to_string(observed) + " in peptides");
    return left + observed == hitsRead;
}

bool find(PrecursorMatcher& m, const char* path, const char* label, const QvRun& r) {
    auto start = std::chrono::steady_clock::now();
    m.findPersistentPeptides();
    double t = seconds(start);
    double peak = peakBytes();
    double mb = double(std::filesystem::file_size(path)) / 1e6;
    std::printf("find (%s): %.2f s, %zu peptides, %zu removed, checksum %016llx\n", label, t, m.peptides.size(),
                m.removedPeptides.size(), (unsigned long long)peptideChecksum(m));
    std::printf("qv phases (%s): read + find %.2f s, %.0f MB/s, peak RSS %.0f MB, %.1f bytes/hit beyond 64 MB\n",
                label, r.readSeconds + t, mb / (r.readSeconds + t), peak / 1048576.0,
                (peak - 64.0 * 1048576.0) / double(std::max<std::size_t>(r.hits, 1)));
    return hitsAccountedFor(m, r.hits);
}

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1p-53; }
};

bool match(PrecursorMatcher& m) {
    constexpr std::size_t kPeptides = 100000, kSpectra = 200000, kChecked = 2000;
    std::vector<PersistentPeptide> chosen;
    std::size_t n = m.peptides.size();
    if (n == 0) {
        std::printf("match: no peptides\n");
        return true;
    }
    for (std::size_t i = 0; i < std::min(n, kPeptides); ++i) chosen.push_back(m.peptides[i * n / std::min(n, kPeptides)]);
    m.peptides.swap(chosen);
    m.scans.clear();

    Rng rng{42};
    std::vector<ScanSpectrum> spectra(kSpectra);
    for (ScanSpectrum& s : spectra) {
        s.startScan = 1;
        const PersistentPeptide& p = m.peptides[rng.next() % m.peptides.size()];
        if (rng.next() % 4 == 0 || p.charge < 1) {
            s.precursorMz = rng.uniform(350, 1600);
            s.retentionTime = float(rng.uniform(0, 200));
        } else {
            double mono = (p.monoMass + p.charge * kProtonMass) / p.charge;
            s.precursorMz = (mono + double(rng.next() % 3) * 1.003355 / p.charge) * (1 + rng.uniform(-5e-6, 5e-6));
            s.retentionTime = float(rng.uniform(p.firstRetentionTime - 0.3, p.lastRetentionTime + 0.3));
        }
        s.addChargeState(2, s.precursorMz * 2);
    }

    auto start = std::chrono::steady_clock::now();
    m.sortPeptides();
    m.buildMzLookup();
    double prepare = seconds(start);

    std::size_t raw = 0, kept = 0, matched = 0;
    std::uint64_t sum = 0xcbf29ce484222325ull;
    start = std::chrono::steady_clock::now();
    for (ScanSpectrum& s : spectra) {
        m.findCandidates(s);
        raw += m.candidates.size();
        if (m.candidates.empty()) continue;
        m.assignChargeStates(s, false);
        ++matched;
        kept += m.candidates.size();
        for (std::int32_t c : m.candidates) sum = mix(sum, std::uint64_t(c));
    }
    double search = seconds(start);

    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kChecked; ++i) {
        const ScanSpectrum& s = spectra[i * (kSpectra / kChecked)];
        m.findCandidates(s);
        if (m.candidates != reference::findCandidates(m.peptides, m.mzLookup, s.precursorMz, s.retentionTime)) ++wrong;
    }
    std::printf("match: %zu spectra x %zu peptides: sort+lookup %.3f s, search %.3f s (%.2f us/spectrum), "
                "%zu matched, %zu raw / %zu kept candidates, checksum %016llx, %zu of %zu differ from the reference\n",
                spectra.size(), m.peptides.size(), prepare, search, search * 1e6 / double(spectra.size()), matched,
                raw, kept, (unsigned long long)sum, wrong, kChecked);
    benchCheck(wrong == 0, std::to_string(kChecked) + " candidate lists as the reference finds them");
    return wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_assign <file.qv> [read,find,find0,match]\n");
        return 2;
    }
    const char* path = argv[1];
    std::string phases = argc > 2 ? argv[2] : "read,find,find0,match";
    std::string list = std::string(",").append(phases).append(",");
    auto wants = [&](const char* p) { return list.find(std::string(",").append(p).append(",")) != std::string::npos; };
    std::printf("file %s: %.1f MB\n", path, double(std::filesystem::file_size(path)) / 1e6);

    bool good = true;
    if (wants("read")) {
        PrecursorMatcher m;
        read(m, path, true);
    }
    if (wants("find") || wants("match")) {
        PrecursorMatcher m;
        m.findWhileReading = true;
        m.keepUntakenHits = false;
        QvRun r = read(m, path, false);
        good = find(m, path, "defaults", r) && good;
        if (wants("match")) good = match(m) && good;
    }
    if (wants("find0")) {
        PrecursorMatcher m;
        QvRun r = read(m, path, false);
        m.gapLimit = 0;
        good = find(m, path, "-g 0", r) && good;
    }
    std::printf("peak RSS %.0f MB\n", peakMegabytes());
    const int status = benchStatus();
    return good ? status : 1;
}
