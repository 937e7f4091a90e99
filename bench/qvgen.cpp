// Writes a synthetic QV results file that looks like an LC-MS run:
//
//   qvgen <scans> <hits per scan> <seed> <out.qv>
//
// MS1 scans every 0.01 minutes (scan numbers 1, 9, 17, ...: seven MS/MS
// scans between two MS1 scans). Per scan about 60% of the hits come from
// peptides that elute over 5 to 60 scans with a Gaussian intensity profile,
// a mass jitter of about 1 ppm and an occasional missed scan; a few
// contaminants stay the whole run; the rest is noise that lasts one or two
// scans. Charges 1 to 6. Hits of a scan are listed by base peak m/z.
//
// Also writes <out.qv>.peptides, one true peptide per line, tab-separated:
// monoisotopic m/z, charge, apex RT, first RT, last RT (minutes, as in the
// QV file). The output depends on the arguments only.

#include <algorithm>
#include <charconv>
#include <numbers>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kProton = 1.00727649;
constexpr double kIsotopeStep = 1.003355;
constexpr double kMinutesPerScan = 0.01;
constexpr int kScanNumberStep = 8;
constexpr int kContaminants = 5;
constexpr double kPeptideShare = 0.6;

// xoshiro256**: the same numbers on every platform, unlike <random>'s distributions.
struct Random {
    std::uint64_t s[4];
    explicit Random(std::uint64_t seed) {
        for (std::uint64_t& x : s) {  // splitmix64
            seed += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            x = z ^ (z >> 31);
        }
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    double uniform() { return double(next() >> 11) * 0x1p-53; }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int integer(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }  // [lo, hi]
    double normal() {  // Box-Muller
        double u = 1 - uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * std::numbers::pi * uniform());
    }
    int charge() {  // mostly 2 and 3, as tryptic peptides
        double u = uniform();
        return u < 0.10 ? 1 : u < 0.50 ? 2 : u < 0.80 ? 3 : u < 0.92 ? 4 : u < 0.97 ? 5 : 6;
    }
};

struct Species {
    double monoMass;
    int charge;
    int firstScan, lastScan;  // scan indices, inclusive
    double apexScan;          // where the profile peaks (fractional)
    double width;             // profile standard deviation in scans
    double apexIntensity;
    double missRate;          // chance that a scan inside the window misses it
};

struct Hit {
    double monoMass;
    int charge;
    double intensity;
    double baseMz;
    double score;
};

double monoMz(double mass, int charge) { return (mass + charge * kProton) / charge; }

// A neutral mass whose m/z lies where peptides are measured.
double peptideMass(Random& r, int charge) {
    for (;;) {
        double mz = r.uniform(350, 1600);
        double mass = (mz - kProton) * charge;
        if (mass >= 500 && mass <= 7900) return mass;
    }
}

Hit observe(Random& r, double mass, int charge, double intensity) {
    double jitter = std::clamp(r.normal(), -2.4, 2.4) * 1e-6;
    Hit h;
    h.monoMass = mass * (1 + jitter);
    h.charge = charge;
    h.intensity = intensity * (1 + 0.1 * std::clamp(r.normal(), -3.0, 3.0));
    // The tallest isotope moves up with the mass.
    int tallest = h.monoMass < 1800 ? 0 : h.monoMass < 3500 ? 1 : 2;
    h.baseMz = monoMz(h.monoMass, charge) + tallest * kIsotopeStep / charge;
    h.score = r.uniform(0.9, 1.0);
    return h;
}

struct Writer {
    std::FILE* file;
    std::string text;

    void put(std::string_view s) { text.append(s); }
    void fixed(double v, int digits) {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, digits);
        text.append(buffer, end);
    }
    void integer(long v) {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        text.append(buffer, end);
    }
    void flush(bool force) {
        if (!force && text.size() < (1u << 20)) return;
        if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
            std::perror("qvgen: write");
            std::exit(1);
        }
        text.clear();
    }
};

double retentionTime(int scan) { return 0.2 + scan * kMinutesPerScan; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qvgen <scans> <hits per scan> <seed> <out.qv>\n");
        return 2;
    }
    const int scans = std::atoi(argv[1]);
    const int hitsPerScan = std::atoi(argv[2]);
    const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
    const std::string out = argv[4];
    if (scans < 1 || hitsPerScan < kContaminants + 1) {
        std::fprintf(stderr, "qvgen: need at least 1 scan and %d hits per scan\n", kContaminants + 1);
        return 2;
    }
    Random r(seed);

    // Peptides: enough that about kPeptideShare of each scan's hits are theirs.
    const double meanLength = 32.5 * 0.97;
    const long peptideCount = long(kPeptideShare * hitsPerScan * double(scans) / meanLength);
    std::vector<Species> peptides;
    peptides.reserve(std::size_t(peptideCount));
    for (long i = 0; i < peptideCount; ++i) {
        Species p;
        p.charge = r.charge();
        p.monoMass = peptideMass(r, p.charge);
        int length = r.integer(5, 60);
        p.firstScan = r.integer(-length + 1, scans - 1);
        p.lastScan = p.firstScan + length - 1;
        p.apexScan = p.firstScan + length * r.uniform(0.3, 0.7);
        p.width = length / 4.0;
        p.apexIntensity = std::exp(r.uniform(std::log(2e4), std::log(2e7)));
        p.missRate = 0.03;
        p.firstScan = std::max(p.firstScan, 0);
        p.lastScan = std::min(p.lastScan, scans - 1);
        peptides.push_back(p);
    }
    std::sort(peptides.begin(), peptides.end(),
              [](const Species& a, const Species& b) { return a.firstScan < b.firstScan; });

    std::vector<Species> contaminants;
    for (int i = 0; i < kContaminants; ++i) {
        int charge = i < 3 ? 1 : 2;
        contaminants.push_back({peptideMass(r, charge), charge, 0, scans - 1, scans / 2.0, 1e9, 5e6, 0});
    }

    std::FILE* qv = std::fopen(out.c_str(), "wb");
    std::FILE* truth = std::fopen((out + ".peptides").c_str(), "wb");
    if (!qv || !truth) {
        std::perror("qvgen: open");
        return 1;
    }
    Writer w{qv, {}};
    Writer t{truth, {}};
    for (const Species& p : peptides) {
        t.fixed(monoMz(p.monoMass, p.charge), 4);
        t.put("\t");
        t.integer(p.charge);
        t.put("\t");
        t.fixed(retentionTime(std::clamp(int(std::lround(p.apexScan)), p.firstScan, p.lastScan)), 4);
        t.put("\t");
        t.fixed(retentionTime(p.firstScan), 4);
        t.put("\t");
        t.fixed(retentionTime(p.lastScan), 4);
        t.put("\n");
        t.flush(false);
    }
    t.flush(true);
    std::fclose(truth);

    std::vector<Hit> hits;
    std::vector<Hit> noiseCarried;  // noise seen again in the next scan
    std::vector<Hit> noiseNext;
    std::vector<std::size_t> active;
    std::size_t nextPeptide = 0;
    long long written = 0;
    for (int scan = 0; scan < scans; ++scan) {
        while (nextPeptide < peptides.size() && peptides[nextPeptide].firstScan <= scan) active.push_back(nextPeptide++);
        hits.clear();
        for (const Species& c : contaminants) hits.push_back(observe(r, c.monoMass, c.charge, c.apexIntensity));
        std::size_t kept = 0;
        for (std::size_t k : active) {
            const Species& p = peptides[k];
            if (p.lastScan < scan) continue;
            active[kept++] = k;
            bool edge = scan == p.firstScan || scan == p.lastScan;
            if (!edge && r.uniform() < p.missRate) continue;
            double d = (scan - p.apexScan) / p.width;
            if (hits.size() < std::size_t(hitsPerScan))
                hits.push_back(observe(r, p.monoMass, p.charge, p.apexIntensity * std::exp(-0.5 * d * d)));
        }
        active.resize(kept);
        noiseNext.clear();
        for (const Hit& n : noiseCarried) {
            if (hits.size() >= std::size_t(hitsPerScan)) break;
            hits.push_back(observe(r, n.monoMass, n.charge, n.intensity));
        }
        while (hits.size() < std::size_t(hitsPerScan)) {
            int charge = r.charge();
            Hit n = observe(r, peptideMass(r, charge), charge, std::exp(r.uniform(std::log(1e3), std::log(1e5))));
            hits.push_back(n);
            if (r.uniform() < 0.3) noiseNext.push_back(n);
        }
        noiseCarried.swap(noiseNext);
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.baseMz < b.baseMz; });

        w.put("S\t");
        w.integer(1 + long(scan) * kScanNumberStep);
        w.put("\t");
        w.fixed(retentionTime(scan), 4);
        w.put("\tsynthetic.mzML\n");
        for (const Hit& h : hits) {
            double mz = monoMz(h.monoMass, h.charge);
            w.put("P\t");
            w.fixed(h.monoMass, 4);
            w.put("\t");
            w.integer(h.charge);
            w.put("\t");
            w.fixed(h.intensity, 1);
            w.put("\t");
            w.fixed(h.baseMz, 4);
            w.put("\t");
            w.fixed(mz, 4);
            w.put("-");
            w.fixed(mz + 3 * kIsotopeStep / h.charge, 4);
            w.put("\t0.0000\t_\t");
            w.fixed(h.score, 4);
            w.put("\n");
        }
        written += long(hits.size());
        w.flush(false);
    }
    w.flush(true);
    if (std::fclose(qv) != 0) {
        std::perror("qvgen: close");
        return 1;
    }
    std::fprintf(stderr, "qvgen: %d scans, %lld hits, %zu peptides, %d contaminants -> %s\n", scans, written,
                 peptides.size(), kContaminants, out.c_str());
    return 0;
}
