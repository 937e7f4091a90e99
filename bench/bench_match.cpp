// Times the matching of a real run: the candidate search and the charge
// states of every MS/MS spectrum of a data file against the persistent
// peptides of its QV results file, the spectra held in memory without their
// peaks.
//
//   bench_match <file.qv> <data file> [-t window] [-c contaminant time] [-p ppm] [-e] [--repeat n]
//
// The options are the run's (-t 30 -c 1800 for a QV file in seconds). Prints
// the time of building the search keys and of the best of n passes over the
// spectra (us per spectrum), the candidates found and kept, and a checksum of
// the kept candidates; checks an even sample of the spectra against the pass
// over all peptides of tests/assign/ReferenceModel.h.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "assign/PrecursorMatcher.h"
#include "front/SpectrumFileReader.h"
#include "tests/assign/ReferenceModel.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

constexpr std::size_t kChecked = 400;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_match <file.qv> <data file> [-t w] [-c t] [-p ppm] [-e] [--repeat n]\n");
        return 2;
    }
    PrecursorMatcher m;
    int repeat = 3;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "0";
        if (a == "-t") rtWindow = std::atof(v), ++i;
        else if (a == "-c") m.contaminantTime = std::atof(v), ++i;
        else if (a == "-p") exactPpm = std::atof(v), ++i;
        else if (a == "-e") exactMatch = true;
        else if (a == "--repeat") repeat = std::max(1, std::atoi(v)), ++i;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!m.readResultsFile(argv[1])) return 1;
    m.findPersistentPeptides();

    // The spectra as the matching phase sees them, without their peaks.
    std::vector<ScanSpectrum> spectra;
    SpectrumFileReader input;
    input.setKindFilter(ScanKind::MS2);
    SpectrumFileFormat format = SpectrumFileFormat::unrecognized;
    if (input.openDataFile(argv[2], format) != OpenResult::opened) return 1;
    ScanSpectrum s;
    while (delivered(input.read(nullptr, s, format))) {
        s.peaks = {};
        spectra.push_back(s);
    }

    auto start = Clock::now();
    m.sortPeptides();
    m.buildMzLookup();
    const double prepare = seconds(start);

    double best = 0;
    std::size_t raw = 0, kept = 0, matched = 0;
    std::uint64_t sum = 0;
    std::vector<ScanSpectrum> work;
    for (int r = 0; r < repeat; ++r) {
        work = spectra;  // assignChargeStates changes them
        raw = kept = matched = 0;
        sum = 0xcbf29ce484222325ull;
        start = Clock::now();
        for (ScanSpectrum& w : work) {
            m.findCandidates(w);
            raw += m.candidates.size();
            if (m.candidates.empty()) continue;
            m.assignChargeStates(w, false);
            ++matched;
            kept += m.candidates.size();
            for (std::int32_t c : m.candidates) sum = mix(sum, std::uint64_t(c));
        }
        const double t = seconds(start);
        if (r == 0 || t < best) best = t;
    }

    std::size_t wrong = 0, checked = 0;
    const std::size_t step = std::max<std::size_t>(1, spectra.size() / kChecked);
    for (std::size_t i = 0; i < spectra.size(); i += step, ++checked) {
        const ScanSpectrum& c = spectra[i];
        m.findCandidates(c);
        if (m.candidates != reference::findCandidates(m.peptides, m.mzLookup, c.precursorMz, c.retentionTime))
            ++wrong;
    }
    std::printf("match: %zu spectra x %zu peptides: keys %.3f s, search %.3f s (%.3f us/spectrum, best of %d), "
                "%zu matched, %zu raw / %zu kept candidates, checksum %016llx\n",
                spectra.size(), m.peptides.size(), prepare, best, best * 1e6 / double(std::max<std::size_t>(1, spectra.size())),
                repeat, matched, raw, kept, (unsigned long long)sum);
    benchCheck(wrong == 0, std::to_string(checked) + " candidate lists as the pass over all peptides finds them");
    return benchStatus();
}
