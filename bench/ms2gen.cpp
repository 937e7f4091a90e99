// Generates a realistic MS/MS data file in every flat format, through the
// system's own writers, for the benchmarks and for trying whole runs.
//
//   ms2gen [--spectra N] [--seed S] [--qv QVFILE] [--out DIR] [--name BASE] [--formats ms2,bms2,...]
//
// The spectra: the MS2 scans of a run laid out as the QV generator lays out
// its MS1 scans (MS1 scan k has scan number 1 + 8k and retention time
// 0.2 + 0.01k minutes; the seven MS2 scans after it take the scan numbers and
// retention times between), 100 to 600 peaks each with ion-trap-like m/z
// values and log-normal intensities. Precursors come for about 60% of the
// spectra from the run's peptides, read from the side file QVFILE.peptides
// that the QV generator writes (tab-separated: mono m/z, charge, apex RT,
// first RT, last RT), at a retention time inside their elution window, with a
// few ppm of error and now and then on the second isotope; the others are
// noise. Without a side file all precursors are random. Files go to
// DIR/BASE.<format> (bench-data/run.* by default); a fixed seed gives
// identical files. 150,000 spectra make a .ms2 file of about 780 MB.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "spectra/ScanSpectrum.h"
#include "spectra/SpectrumFileFormat.h"
#include "front/SpectrumFileReader.h"
#include "base/TextNumbers.h"

namespace {

constexpr double kProton = 1.00727649;
constexpr double kIsotopeStep = 1.003355;
constexpr double kMinutesPerMs1 = 0.01;
constexpr int kMs2PerMs1 = 7;
constexpr std::size_t kBatch = 500;

struct Peptide {
    double monoMz = 0;
    int charge = 0;
    double apexRt = 0, firstRt = 0, lastRt = 0;
};

struct Output {
    SpectrumFileFormat format;
    std::string ext;
    ScanKind kind;  // the kind its spectra are written as
    std::string path;
};

std::vector<Peptide> readPeptides(const std::string& path) {
    std::vector<Peptide> out;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return out;
    char line[512];
    while (std::fgets(line, sizeof line, fp)) {
        std::string_view s(line);
        double v[5] = {};
        std::size_t at = 0;
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            std::size_t used = parseDouble(s.substr(at), v[i]);
            ok = used > 0;
            at += used;
        }
        if (!ok || v[1] < 1) continue;
        out.push_back({v[0], int(v[1]), v[2], v[3], v[4]});
    }
    std::fclose(fp);
    std::sort(out.begin(), out.end(), [](const Peptide& a, const Peptide& b) { return a.firstRt < b.firstRt; });
    return out;
}

const Output kAll[] = {
    {SpectrumFileFormat::ms2, "ms2", ScanKind::MS2, ""},   {SpectrumFileFormat::bms2, "bms2", ScanKind::MS2, ""},
    {SpectrumFileFormat::cms2, "cms2", ScanKind::MS2, ""}, {SpectrumFileFormat::mgf, "mgf", ScanKind::MS2, ""},
    {SpectrumFileFormat::ms1, "ms1", ScanKind::MS1, ""},   {SpectrumFileFormat::zs, "zs", ScanKind::ZS, ""},
    {SpectrumFileFormat::uzs, "uzs", ScanKind::UZS, ""},   {SpectrumFileFormat::bms1, "bms1", ScanKind::MS1, ""},
    {SpectrumFileFormat::cms1, "cms1", ScanKind::MS1, ""},
};

void usage() {
    std::fprintf(stderr,
                 "usage: ms2gen [--spectra N] [--seed S] [--qv QVFILE] [--out DIR] [--name BASE] "
                 "[--formats ms2,bms2,cms2,mgf,ms1,zs,uzs,bms1,cms1]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    long spectra = 150000;
    unsigned seed = 20240611;
    std::string qv, dir = "bench-data", name = "run", formats = "ms2,bms2,cms2,mgf,ms1,zs,uzs,bms1,cms1";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) usage();
        if (a == "--spectra")
            spectra = std::atol(argv[++i]);
        else if (a == "--seed")
            seed = unsigned(std::atol(argv[++i]));
        else if (a == "--qv")
            qv = argv[++i];
        else if (a == "--out")
            dir = argv[++i];
        else if (a == "--name")
            name = argv[++i];
        else if (a == "--formats")
            formats = argv[++i];
        else
            usage();
    }
    if (spectra < 1) usage();
    std::filesystem::create_directories(dir);

    std::vector<Output> outputs;
    for (const Output& o : kAll) {
        if (("," + formats + ",").find("," + o.ext + ",") == std::string::npos) continue;
        Output x = o;
        x.path = dir + "/" + name + "." + o.ext;
        outputs.push_back(x);
    }
    if (outputs.empty()) usage();

    std::vector<Peptide> peptides;
    if (!qv.empty()) {
        peptides = readPeptides(qv + ".peptides");
        std::fprintf(stderr, "%zu peptides from %s.peptides\n", peptides.size(), qv.c_str());
    }

    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    auto uniformInt = [&](int lo, int hi) { return lo + int(rng() % std::uint64_t(hi - lo + 1)); };

    SpectrumBatch header;
    header.header.setLine(0, "CreationDate\tgenerated\n");
    header.header.setLine(1, "Extractor\tms2gen\n");
    header.header.setLine(2, "Comment\tsynthetic MS/MS run for benchmarks\n");
    SpectrumFileReader writer;
    for (const Output& o : outputs) writer.writeSpectrumFile(o.path.c_str(), header, o.format);

    auto start = std::chrono::steady_clock::now();
    SpectrumBatch batch, kindBatch;
    std::vector<const Peptide*> active;
    std::size_t nextPeptide = 0;
    long fromPeptides = 0, peaksTotal = 0;
    for (long n = 0; n < spectra; ++n) {
        ScanSpectrum s;
        long ms1 = n / kMs2PerMs1;
        int within = int(n % kMs2PerMs1) + 1;
        s.startScan = s.endScan = int(1 + ms1 * (kMs2PerMs1 + 1) + within);
        s.scanKind = ScanKind::MS2;
        double rt = 0.2 + (double(ms1) + double(within) / (kMs2PerMs1 + 1)) * kMinutesPerMs1;
        s.retentionTime = float(rt);

        // Peptides eluting now.
        while (nextPeptide < peptides.size() && peptides[nextPeptide].firstRt <= rt)
            active.push_back(&peptides[nextPeptide++]);
        active.erase(std::remove_if(active.begin(), active.end(), [&](const Peptide* p) { return p->lastRt < rt; }),
                     active.end());

        int charge = 0;
        double mz = 0;
        if (!active.empty() && unit(rng) < 0.6) {
            const Peptide& p = *active[rng() % active.size()];
            charge = p.charge;
            double isotope = unit(rng) < 0.2 ? kIsotopeStep / p.charge : 0.0;
            mz = (p.monoMz + isotope) * (1 + gauss(rng) * 3e-6);
            ++fromPeptides;
        } else {
            mz = 350 + unit(rng) * 1450;
            charge = unit(rng) < 0.3 ? 0 : uniformInt(2, 3);
        }
        s.precursorMz = std::round(mz * 10000) / 10000;
        if (charge > 0) {
            s.addChargeState(charge, s.precursorMz * charge - (charge - 1) * kProton);
        } else {
            s.addChargeState(2, s.precursorMz * 2 - kProton);
            s.addChargeState(3, s.precursorMz * 3 - 2 * kProton);
        }

        int count = uniformInt(100, 600);
        double top = std::min(2000.0, s.precursorMz * std::max(charge, 2) - 50);
        std::vector<double> mzs(static_cast<std::size_t>(count));
        for (double& m : mzs) m = 100 + unit(rng) * (top - 100);
        std::sort(mzs.begin(), mzs.end());
        float base = 0, tic = 0;
        double basePeakMz = 0;
        for (double m : mzs) {
            float in = float(std::exp(4.0 + 1.6 * gauss(rng)));
            s.addPeak(m, in);
            tic += in;
            if (in > base) base = in, basePeakMz = m;
        }
        peaksTotal += count;
        s.basePeakIntensity = base;
        s.basePeakMz = basePeakMz;
        s.totalIonCurrent = tic;
        s.ionInjectionTime = float(1 + unit(rng) * 99);
        s.conversionA = -0.3 + unit(rng) * 0.01;
        s.conversionB = 1.2e6 + unit(rng) * 1e4;
        batch.addSpectrum(s);

        if (batch.spectrumCount() == kBatch || n + 1 == spectra) {
            for (const Output& o : outputs) {
                if (o.kind == ScanKind::MS2) {
                    writer.appendSpectraAs(o.path.c_str(), batch, o.format);
                } else {
                    kindBatch.spectra = batch.spectra;
                    for (ScanSpectrum& k : kindBatch.spectra) k.scanKind = o.kind;
                    writer.appendSpectraAs(o.path.c_str(), kindBatch, o.format);
                }
            }
            batch.spectra.clear();
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%ld spectra (%ld with a peptide precursor), %ld peaks, %.1f s\n", spectra, fromPeptides,
                 peaksTotal, seconds);
    for (const Output& o : outputs)
        std::printf("%s\t%llu bytes\n", o.path.c_str(),
                    (unsigned long long)std::filesystem::file_size(o.path));
    return 0;
}
