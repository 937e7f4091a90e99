// Simulated MS1 runs with known truth for the isotope finder: random tryptic
// peptides with exact isotope distributions from their elemental composition,
// charges 1-6 weighted as in digests, Gaussian elution over 5-40 scans,
// apex intensities over 3.5 orders of magnitude, ppm errors and intensity
// noise, noise peaks, a detection threshold, and peaks closer than the
// resolution merged into one (so that distributions share peaks). Part of
// the peptides are placed on purpose where they overlap another one: same
// charge starting on its isotope peak, interleaved charges, twice its charge.
//
//   qvsim [seeds [peptides [scans]]]     defaults 3 4000 400
//
// Prints, over the distributions with at least 3 peaks above the threshold,
// the recall of (charge, monoisotopic mass within 10 ppm) overall, for
// overlapping ones and for those above 3 kDa; over what was found, the
// precision and the share off by one isotope or of the wrong charge; and
// MS1 peaks per second of the finder alone. Fixed seeds: same output every run.
// The misses are broken down by the first case that fits them (found off by an
// isotope, sharing their m/z range with one of their charge, of a multiple of
// it, of another charge; 3 peaks seen; above 3 kDa), the overlapping cases by
// their height next to the tallest that overlaps them.
// For study, environment variables print examples with the peaks around them:
// QVSIM_CASE=0..6 (misses of one case of that breakdown), QVSIM_DEBUG (misses
// with nothing found), QVSIM_SHIFT (same charge, other mass), QVSIM_CHARGE
// (other charge), QVSIM_PLACED=1|2|3 (misses of one kind of placed peptide),
// QVSIM_OFF and QVSIM_WRONG (found off by an isotope, or of the wrong charge);
// QVSIM_SCORE and QVSIM_PEAKS set the finder's -f and -i; QVSIM_AVERAGINE=1
// gives every peptide the averagine shape of its mass.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "finder/IsotopeFinder.h"
#include "finder/IsotopeModel.h"

namespace {

constexpr double kPpmError = 2.5;      // sd of m/z errors
constexpr double kIntensityNoise = 0.08;
constexpr double kThreshold = 1000;    // detection threshold
constexpr double kResolution = 60000;  // peaks closer than m/z / resolution merge
constexpr int kNoisePeaks = 250;       // per scan
constexpr double kMinMz = 300, kMaxMz = 2000;

struct Peptide {
    double mono = 0;
    int charge = 0;
    std::vector<IsotopePeak> peaks;  // scaled so the tallest is 1
    double apexScan = 0, sigma = 1, apexIntensity = 0;
    int placed = 0;  // 0 random; 1 on an isotope peak of the one before, 2 interleaved, 3 twice its charge
    int partner = -1;
};

struct SimPeak {
    double mz;
    double intensity;
    int owner;  // peptide index, -1 for noise
    int isotope = 0;
};

// A peptide's part of an observed (merged) peak.
struct PeakShare {
    int owner;
    int isotope;
    double part;  // of the observed peak's intensity
};

struct Truth {
    int peptide;
    int visible;      // isotope peaks above the threshold
    double low, high; // m/z range of those
    bool overlapping = false;
    double height = 0;  // its tallest peak in this scan
};

const char kResidues[] = "ARNDCQEGHILKMFPSTWYV";
const double kFrequency[] = {8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
                             9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87};

std::string randomTryptic(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    int length = u(rng) < 0.8 ? 6 + int(u(rng) * 15) : 21 + int(u(rng) * 25);
    static std::discrete_distribution<int> aa(std::begin(kFrequency), std::end(kFrequency));
    std::string s;
    while (int(s.size()) < length - 1) {
        char c = kResidues[aa(rng)];
        if (c == 'K' || c == 'R') continue;
        s.push_back(c);
    }
    s.push_back(u(rng) < 0.5 ? 'K' : 'R');
    return s;
}

Peptide makePeptide(std::mt19937_64& rng, int scans) {
    std::uniform_real_distribution<double> u(0, 1);
    std::discrete_distribution<int> charge({8, 50, 30, 8, 3, 1});
    Peptide p;
    Composition f = peptideComposition(randomTryptic(rng).c_str());
    p.mono = monoisotopicMass(f);
    for (int tries = 0; tries < 50; ++tries) {
        int z = 1 + charge(rng);
        double mz = p.mono / z + kProtonMass;
        if (mz >= kMinMz && mz <= kMaxMz - 10) {
            p.charge = z;
            break;
        }
    }
    p.peaks = isotopeDistribution(f, 16);
    double top = 0;
    for (const IsotopePeak& k : p.peaks) top = std::max(top, k.abundance);
    for (IsotopePeak& k : p.peaks) k.abundance /= top;
    double width = 5 + u(rng) * 35;  // scans over which it is seen
    p.sigma = width / 4;
    p.apexScan = u(rng) * scans;
    p.apexIntensity = kThreshold * std::pow(10.0, u(rng) * 3.5);
    return p;
}

// A peptide of `charge` whose monoisotopic mass is `mass` (give or take a
// few mDa: another composition), from a random peptide's distribution shape.
Peptide placedPeptide(std::mt19937_64& rng, int scans, double mass, int charge, const Peptide& near) {
    Peptide p = makePeptide(rng, scans);
    // The exact distribution of the random peptide nearest to that mass out
    // of a few thousand (within a few daltons: its shape is that of a real
    // composition of this mass).
    // Heavy ones are peptides with missed cleavages.
    auto candidate = [&]() {
        std::string s = randomTryptic(rng);
        while (monoisotopicMass(peptideComposition(s.c_str())) < mass - 1500) s += randomTryptic(rng);
        return peptideComposition(s.c_str());
    };
    Composition nearest = candidate();
    for (int tries = 0; tries < 4000 && std::fabs(monoisotopicMass(nearest) - mass) > 2; ++tries) {
        Composition f = candidate();
        if (std::fabs(monoisotopicMass(f) - mass) < std::fabs(monoisotopicMass(nearest) - mass)) nearest = f;
    }
    p.peaks = isotopeDistribution(nearest, 16);
    double top = 0;
    for (const IsotopePeak& k : p.peaks) top = std::max(top, k.abundance);
    for (IsotopePeak& k : p.peaks) k.abundance /= top;
    p.mono = mass;
    p.charge = charge;
    std::uniform_real_distribution<double> u(0, 1);
    p.apexScan = near.apexScan + (u(rng) - 0.5) * near.sigma * 2;
    return p;
}

struct Figures {
    long truths = 0, found3 = 0, overlapping = 0, overlappingFound = 0, heavy = 0, heavyFound = 0;
    long reported = 0, correct = 0, offByOne = 0, wrongCharge = 0;
    long peaks = 0;
    long missShift = 0, missCharge = 0, missNone = 0;
    long offKind[2][2] = {};
    long offBetween = 0;  // off by an isotope, between two of its charge  // off by an isotope: [too heavy][monoisotopic peak seen]
    long byPlaced[4][2] = {};
    // Misses by the first case that fits: found one or two isotopes off, the
    // m/z range shared with one of its charge, with one of another charge
    // (twice or half its charge, any other), only 3 peaks seen, above 3 kDa,
    // none of these.
    long missCase[7] = {};
    long missRatio[3][5] = {};  // the first three cases by height next to the tallest overlapping
    // Misses by what they hold of their peaks: [monoisotopic peak: 0 below the
    // threshold, 1 mostly another's, 2 mostly its own][own peaks: 0, 1, 2, 3+]
    // [what was found instead: 0 nothing of its charge on its peaks, 1 one of
    // its charge, 2 of another charge only].
    long missHold[3][4][3] = {};
    long monoHolder[5] = {};  // of those with their monoisotopic peak and 3+ peaks their own: see countHold
    double seconds = 0;
};

bool sameMass(double a, double b) { return std::fabs(a - b) <= b * 10e-6; }

// Counts a missed distribution by what it holds of the peaks it is seen on
// (its part of each at least one half: its own) and by what was reported
// on them instead.
void countHold(const Truth& t, const Peptide& p, const std::vector<PeakShare>& shares,
               const std::vector<FoundDistribution>& found, const std::vector<PeakPoint>& peaks,
               const std::vector<Truth>& truths, const std::vector<Peptide>& peptides, Figures& fig) {
    int mono = 0, own = 0;
    for (const PeakShare& s : shares) {
        if (s.owner != t.peptide) continue;
        if (s.isotope == 0) mono = s.part >= 0.5 ? 2 : 1;
        own += s.part >= 0.5;
    }
    int instead = 0;
    for (const FoundDistribution& d : found) {
        if (d.highMz < t.low - 0.01 || d.lowMz > t.high + 0.01) continue;
        if (d.charge == p.charge) instead = 1;
        else if (instead == 0) instead = 2;
    }
    if (mono == 2 && own >= 3) {
        // Who holds its monoisotopic peak: a distribution found whose isotope
        // peaks fall on it, of its charge or another, true or false.
        const double at = p.mono / p.charge + kProtonMass;
        int who = 0;  // 0 none, 1 its charge true, 2 its charge false, 3 other true, 4 other false
        for (const FoundDistribution& d : found) {
            bool covers = false;
            for (int k = 0; k < 12 && !covers; ++k)
                covers = std::fabs((d.monoMass + k * 1.00235) / d.charge + kProtonMass - at) < at * 15e-6;
            if (!covers) continue;
            bool real = false;
            for (const Truth& o : truths) {
                const Peptide& q = peptides[std::size_t(o.peptide)];
                if (q.charge == d.charge && sameMass(d.monoMass, q.mono)) real = true;
            }
            const int kind = (d.charge == p.charge ? 1 : 3) + (real ? 0 : 1);
            if (who == 0 || kind % 2 == 0) who = kind;
        }
        ++fig.monoHolder[who];
        if (std::getenv("QVSIM_HOLDER") && std::atoi(std::getenv("QVSIM_HOLDER")) == who && fig.monoHolder[who] % 25 == 0 &&
            fig.monoHolder[who] < 800) {
            std::printf("miss held by %d: z=%d mono=%.4f %.4f-%.4f visible %d placed %d\n", who, p.charge, p.mono, t.low,
                        t.high, t.visible, p.placed);
            for (const Truth& other : truths) {
                const Peptide& q = peptides[std::size_t(other.peptide)];
                if (&other != &t && other.high >= t.low - 1 && other.low <= t.high + 1)
                    std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", q.charge, q.mono, other.low, other.high,
                                other.visible);
            }
            for (const FoundDistribution& e : found)
                if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1)
                    std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz,
                                e.score, int(e.monoSeen));
            for (const PeakPoint& q : peaks)
                if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
        }
    }
    long& count = fig.missHold[mono][std::min(own, 3)][instead];
    ++count;
    // QVSIM_HOLD=mio prints every 30th miss of that cell with the peaks around it.
    const char* want = std::getenv("QVSIM_HOLD");
    if (!want || std::strlen(want) != 3 || want[0] - '0' != mono || want[1] - '0' != std::min(own, 3) ||
        want[2] - '0' != instead || count % 30 != 0 || count > 900)
        return;
    std::printf("miss z=%d mono=%.4f %.4f-%.4f visible %d placed %d\n", p.charge, p.mono, t.low, t.high, t.visible,
                p.placed);
    for (const Truth& other : truths) {
        const Peptide& q = peptides[std::size_t(other.peptide)];
        if (&other != &t && other.high >= t.low - 1 && other.low <= t.high + 1)
            std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", q.charge, q.mono, other.low, other.high, other.visible);
    }
    for (const FoundDistribution& e : found)
        if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1)
            std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score,
                        int(e.monoSeen));
    for (const PeakPoint& q : peaks)
        if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
}

void simulate(std::uint64_t seed, int peptideCount, int scans, Figures& fig) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<Peptide> peptides;
    while (int(peptides.size()) < peptideCount) {
        Peptide p = makePeptide(rng, scans);
        if (p.charge == 0) continue;
        peptides.push_back(p);
        double r = u(rng);
        const Peptide& a = peptides.back();
        if (r < 0.08) {  // same charge, starting on its second or third isotope peak
            int k = 1 + int(u(rng) * 2);
            Peptide b = placedPeptide(rng, scans, a.mono + a.peaks[std::size_t(k)].offset, a.charge, a);
            b.apexIntensity = a.apexIntensity * std::pow(10.0, (u(rng) - 0.5) * 2);
            b.placed = 1;
            peptides.push_back(b);
        } else if (r < 0.14) {  // interleaved: another charge in the same m/z range
            int z = a.charge == 2 ? 3 : 2;
            double mz = a.mono / a.charge + kProtonMass + (u(rng) - 0.5) * 1.0;
            Peptide b = placedPeptide(rng, scans, (mz - kProtonMass) * z, z, a);
            b.apexIntensity = a.apexIntensity * std::pow(10.0, (u(rng) - 0.5) * 2);
            b.placed = 2;
            peptides.push_back(b);
        } else if (r < 0.18 && a.charge <= 3) {  // twice the charge at the same m/z
            int z = a.charge * 2;
            double mz = a.mono / a.charge + kProtonMass + (u(rng) < 0.5 ? 0 : 1.0033 / z);
            Peptide b = placedPeptide(rng, scans, (mz - kProtonMass) * z, z, a);
            b.apexIntensity = a.apexIntensity * std::pow(10.0, (u(rng) - 0.5) * 2);
            b.placed = 3;
            peptides.push_back(b);
        }
    }

    IsotopeFinder finder;
    if (const char* v = std::getenv("QVSIM_SCORE")) finder.options.minScore = std::atof(v);
    if (const char* v = std::getenv("QVSIM_PEAKS")) finder.options.minPeaks = std::atoi(v);
    std::vector<SimPeak> raw;
    std::vector<PeakPoint> peaks;
    std::vector<Truth> truths;
    std::vector<FoundDistribution> found;
    std::vector<PeakShare> shares;
    for (int scan = 0; scan < scans; ++scan) {
        raw.clear();
        truths.clear();
        if (std::getenv("QVSIM_AVERAGINE") && scan == 0) {
            // Every peptide with the model's own shape: what is missed then
            // is not the model's shape error.
            for (Peptide& q : peptides) {
                const AveragineTable::Entry& e = averagineTable().at(q.mono);
                for (std::size_t k = 0; k < q.peaks.size(); ++k) {
                    q.peaks[k].abundance = e.relative[k];
                    q.peaks[k].offset = e.offset[k];
                }
            }
        }
        for (std::size_t i = 0; i < peptides.size(); ++i) {
            const Peptide& p = peptides[i];
            double d = (scan - p.apexScan) / p.sigma;
            if (std::fabs(d) > 3) continue;
            double height = p.apexIntensity * std::exp(-0.5 * d * d);
            Truth t{int(i), 0, 1e300, 0, false, height};
            for (const IsotopePeak& k : p.peaks) {
                double intensity = height * k.abundance * std::max(0.0, 1 + kIntensityNoise * gauss(rng));
                if (intensity < kThreshold * 0.05) continue;
                double mz = (p.mono + k.offset) / p.charge + kProtonMass;
                mz *= 1 + kPpmError * 1e-6 * gauss(rng);
                raw.push_back({mz, intensity, int(i), int(&k - p.peaks.data())});
                if (intensity >= kThreshold) {
                    ++t.visible;
                    t.low = std::min(t.low, mz);
                    t.high = std::max(t.high, mz);
                }
            }
            if (t.visible > 0) truths.push_back(t);
        }
        for (int k = 0; k < kNoisePeaks; ++k) {
            double mz = kMinMz + u(rng) * (kMaxMz - kMinMz);
            raw.push_back({mz, kThreshold * (1 + std::exponential_distribution<double>(1.0)(rng) * 2), -1});
        }
        std::sort(raw.begin(), raw.end(), [](const SimPeak& a, const SimPeak& b) { return a.mz < b.mz; });
        // Merge what the instrument cannot resolve, then apply the threshold.
        peaks.clear();
        shares.clear();
        for (std::size_t i = 0; i < raw.size();) {
            double w = 0, wm = 0;
            std::size_t j = i;
            double limit = raw[i].mz / kResolution;
            while (j < raw.size() && raw[j].mz - raw[i].mz < limit) {
                w += raw[j].intensity;
                wm += raw[j].intensity * raw[j].mz;
                ++j;
            }
            if (w >= kThreshold) {
                for (std::size_t k = i; k < j; ++k)
                    if (raw[k].owner >= 0) shares.push_back({raw[k].owner, raw[k].isotope, raw[k].intensity / w});
                peaks.push_back({wm / w, float(w)});
            }
            i = j;
        }
        for (Truth& a : truths)
            for (const Truth& b : truths)
                if (&a != &b && a.low <= b.high && b.low <= a.high) a.overlapping = true;

        found.clear();
        auto t0 = std::chrono::steady_clock::now();
        finder.find(peaks, found);
        fig.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fig.peaks += long(peaks.size());

        for (const Truth& t : truths) {
            if (t.visible < 3) continue;
            const Peptide& p = peptides[std::size_t(t.peptide)];
            bool hit = false, shifted = false, charge = false;
            for (const FoundDistribution& d : found) {
                if (d.charge == p.charge && sameMass(d.monoMass, p.mono)) hit = true;
                if (d.charge == p.charge && !sameMass(d.monoMass, p.mono) && std::fabs(d.monoMass - p.mono) < 2.5) {
                    shifted = true;
                }
                if (d.charge != p.charge && d.baseMz >= t.low - 0.01 && d.baseMz <= t.high + 0.01) charge = true;
            }
            if (!hit && std::getenv("QVSIM_HEAVY") && p.mono > 3000 && !t.overlapping && fig.heavy % 7 == 0 && fig.heavy < 3000) {
                std::printf("miss-heavy z=%d mono=%.4f %.4f-%.4f visible %d\n", p.charge, p.mono, t.low, t.high, t.visible);
                for (const FoundDistribution& e : found) if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score, int(e.monoSeen));
                for (const PeakPoint& q : peaks) if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
            }
            if (!hit) {
                bool off = false, sameOverlap = false, multipleOverlap = false, otherOverlap = false;
                // Found off by an isotope: not where another truth of its charge is.
                for (const FoundDistribution& d : found) {
                    bool near = false;
                    for (int k = -2; k <= 2; ++k)
                        if (k != 0 && d.charge == p.charge && std::fabs(d.monoMass - p.mono - k * 1.00235) < 0.02)
                            near = true;
                    if (!near) continue;
                    bool another = false;
                    for (const Truth& other : truths) {
                        const Peptide& q = peptides[std::size_t(other.peptide)];
                        if (q.charge == d.charge && sameMass(d.monoMass, q.mono)) another = true;
                    }
                    off = off || !another;
                }
                for (const Truth& other : truths) {
                    if (&other == &t || !(other.low <= t.high && t.low <= other.high)) continue;
                    const int z = peptides[std::size_t(other.peptide)].charge;
                    if (z == p.charge) sameOverlap = true;
                    else if (z % p.charge == 0 || p.charge % z == 0) multipleOverlap = true;
                    else otherOverlap = true;
                }
                const int kind = off ? 0 : sameOverlap ? 1 : multipleOverlap ? 2 : otherOverlap ? 3
                               : t.visible == 3 ? 4 : p.mono > 3000 ? 5 : 6;
                ++fig.missCase[kind];
                countHold(t, p, shares, found, peaks, truths, peptides, fig);
                if (kind <= 2) {
                    // Height next to the tallest that shares its m/z range.
                    double tallest = 0;
                    for (const Truth& other : truths)
                        if (&other != &t && other.low <= t.high && t.low <= other.high) tallest = std::max(tallest, other.height);
                    const double ratio = tallest > 0 ? t.height / tallest : 10;
                    ++fig.missRatio[kind][ratio < 0.1 ? 0 : ratio < 0.3 ? 1 : ratio < 1 ? 2 : ratio < 3 ? 3 : 4];
                }
                if (std::getenv("QVSIM_CASE") && kind == std::atoi(std::getenv("QVSIM_CASE")) &&
                    fig.missCase[kind] % 40 == 0 && fig.missCase[kind] < 1200) {
                    std::printf("miss case %d z=%d mono=%.4f %.4f-%.4f visible %d placed %d\n", kind, p.charge, p.mono,
                                t.low, t.high, t.visible, p.placed);
                    for (const Truth& other : truths) {
                        const Peptide& q = peptides[std::size_t(other.peptide)];
                        if (&other != &t && other.high >= t.low - 1 && other.low <= t.high + 1) std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", q.charge, q.mono, other.low, other.high, other.visible);
                    }
                    for (const FoundDistribution& e : found) if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score, int(e.monoSeen));
                    for (const PeakPoint& q : peaks) if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
                }
                if (std::getenv("QVSIM_PLACED") && p.placed == std::atoi(std::getenv("QVSIM_PLACED")) && fig.byPlaced[p.placed][0] % 20 == 0) {
                    std::printf("miss placed z=%d mono=%.4f %.4f-%.4f visible %d\n", p.charge, p.mono, t.low, t.high, t.visible);
                    for (const Truth& other : truths) {
                        const Peptide& q = peptides[std::size_t(other.peptide)];
                        if (&other != &t && other.high >= t.low - 1 && other.low <= t.high + 1) std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", q.charge, q.mono, other.low, other.high, other.visible);
                    }
                    for (const FoundDistribution& e : found) if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score, int(e.monoSeen));
                    for (const PeakPoint& q : peaks) if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
                }
                if (shifted) {
                    ++fig.missShift;
                    if (std::getenv("QVSIM_SHIFT") && p.placed == 0 && fig.missShift < 300 && fig.missShift % 10 == 0) {
                        std::printf("miss z=%d mono=%.4f %.4f-%.4f visible %d\n", p.charge, p.mono, t.low, t.high, t.visible);
                        for (const Truth& other : truths) {
                            const Peptide& q = peptides[std::size_t(other.peptide)];
                            if (&other != &t && other.high >= t.low - 1 && other.low <= t.high + 1) std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", q.charge, q.mono, other.low, other.high, other.visible);
                        }
                        for (const FoundDistribution& e : found) if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score, int(e.monoSeen));
                        for (const PeakPoint& q : peaks) if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
                    }
                }
                else if (charge) {
                    ++fig.missCharge;
                    if (std::getenv("QVSIM_CHARGE") && fig.missCharge % 50 == 0 && fig.missCharge < 1500) {
                        std::printf("miss-charge z=%d mono=%.4f %.4f-%.4f visible %d placed %d\n", p.charge, p.mono, t.low, t.high, t.visible, p.placed);
                        for (const Truth& other : truths) {
                            const Peptide& q = peptides[std::size_t(other.peptide)];
                            if (&other != &t && other.high >= t.low - 1 && other.low <= t.high + 1) std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", q.charge, q.mono, other.low, other.high, other.visible);
                        }
                        for (const FoundDistribution& e : found) if (e.highMz >= t.low - 1 && e.lowMz <= t.high + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f seen %d\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score, int(e.monoSeen));
                        for (const PeakPoint& q : peaks) if (q.mz >= t.low - 0.6 && q.mz <= t.high + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
                    }
                }
                else {
                    ++fig.missNone;
                    if (std::getenv("QVSIM_DEBUG") && fig.missNone < 40) {
                        std::printf("miss z=%d mono=%.4f visible=%d overl=%d heavy=%d apexI=%.0f\n", p.charge, p.mono, t.visible, int(t.overlapping), int(p.mono > 3000), p.apexIntensity);
                        for (const PeakPoint& q : peaks) if (q.mz >= t.low - 2 && q.mz <= t.high + 1) std::printf("   %.4f %.0f\n", q.mz, q.intensity);
                        for (const FoundDistribution& d : found) if (d.highMz >= t.low - 2 && d.lowMz <= t.high + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f\n", d.charge, d.monoMass, d.lowMz, d.highMz, d.score);
                    }
                }
            }
            ++fig.truths;
            fig.found3 += hit;
            ++fig.byPlaced[p.placed][0];
            fig.byPlaced[p.placed][1] += hit;
            if (t.overlapping) {
                ++fig.overlapping;
                fig.overlappingFound += hit;
            }
            if (p.mono > 3000) {
                ++fig.heavy;
                fig.heavyFound += hit;
            }
        }
        for (const FoundDistribution& d : found) {
            ++fig.reported;
            bool exact = false, shifted = false, otherCharge = false, shiftUp = false;
            int sides = 0;  // bit 0: a truth of its charge lighter by 1-2 isotopes, bit 1: heavier
            for (const Truth& t : truths) {
                const Peptide& p = peptides[std::size_t(t.peptide)];
                if (d.charge == p.charge && sameMass(d.monoMass, p.mono)) exact = true;
                for (int k = -2; k <= 2; ++k)
                    if (k != 0 && d.charge == p.charge && std::fabs(d.monoMass - p.mono - k * 1.00235) < 0.02) {
                        shifted = true;
                        shiftUp = k > 0;
                        sides |= k > 0 ? 1 : 2;
                    }
                if (d.charge != p.charge && d.baseMz >= t.low - 0.01 && d.baseMz <= t.high + 0.01) {
                    for (const IsotopePeak& k : p.peaks)
                        if (std::fabs((p.mono + k.offset) / p.charge + kProtonMass - d.baseMz) < d.baseMz * 10e-6)
                            otherCharge = true;
                }
            }
            if (exact) ++fig.correct;
            else if (shifted) {
                ++fig.offByOne;
                ++fig.offKind[shiftUp][d.monoSeen];
                if (sides == 3) ++fig.offBetween;
                if (std::getenv("QVSIM_OFF") && fig.offByOne % 97 == 0 && fig.offByOne < 3000) {
                    std::printf("off: found z=%d %.4f %.4f-%.4f score %.3f peaks %d seen %d\n", d.charge, d.monoMass, d.lowMz, d.highMz, d.score, d.peaks, int(d.monoSeen));
                    for (const Truth& t : truths) {
                        const Peptide& p = peptides[std::size_t(t.peptide)];
                        if (t.high >= d.lowMz - 1 && t.low <= d.highMz + 1) std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", p.charge, p.mono, t.low, t.high, t.visible);
                    }
                    for (const FoundDistribution& e : found) if (&e != &d && e.highMz >= d.lowMz - 1 && e.lowMz <= d.highMz + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score);
                    for (const PeakPoint& q : peaks) if (q.mz >= d.lowMz - 0.6 && q.mz <= d.highMz + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
                }
            }
            else if (otherCharge) {
                ++fig.wrongCharge;
                if (std::getenv("QVSIM_WRONG") && fig.wrongCharge < 25) {
                    std::printf("wrong: found z=%d %.4f %.4f-%.4f score %.3f peaks %d seen %d\n", d.charge, d.monoMass, d.lowMz, d.highMz, d.score, d.peaks, int(d.monoSeen));
                    for (const Truth& t : truths) {
                        const Peptide& p = peptides[std::size_t(t.peptide)];
                        if (t.high >= d.lowMz - 1 && t.low <= d.highMz + 1) std::printf("   truth z=%d %.4f %.4f-%.4f visible %d\n", p.charge, p.mono, t.low, t.high, t.visible);
                    }
                    for (const FoundDistribution& e : found) if (&e != &d && e.highMz >= d.lowMz - 1 && e.lowMz <= d.highMz + 1) std::printf("   found z=%d %.4f %.4f-%.4f %.3f\n", e.charge, e.monoMass, e.lowMz, e.highMz, e.score);
                    for (const PeakPoint& q : peaks) if (q.mz >= d.lowMz - 0.6 && q.mz <= d.highMz + 0.6) std::printf("      %.4f %.0f\n", q.mz, q.intensity);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int seeds = argc > 1 ? std::atoi(argv[1]) : 3;
    int peptides = argc > 2 ? std::atoi(argv[2]) : 4000;
    int scans = argc > 3 ? std::atoi(argv[3]) : 400;
    Figures fig;
    for (int s = 0; s < seeds; ++s) simulate(20261225 + std::uint64_t(s), peptides, scans, fig);
    auto pct = [](long a, long b) { return b ? 100.0 * double(a) / double(b) : 0.0; };
    std::printf("distributions with >= 3 peaks above the threshold: %ld\n", fig.truths);
    std::printf("recall overall      %6.2f %%  (%ld of %ld)\n", pct(fig.found3, fig.truths), fig.found3, fig.truths);
    std::printf("recall overlapping  %6.2f %%  (%ld of %ld)\n", pct(fig.overlappingFound, fig.overlapping),
                fig.overlappingFound, fig.overlapping);
    std::printf("recall not overlap. %6.2f %%\n", pct(fig.found3 - fig.overlappingFound, fig.truths - fig.overlapping));
    std::printf("recall above 3 kDa  %6.2f %%  (%ld of %ld)\n", pct(fig.heavyFound, fig.heavy), fig.heavyFound,
                fig.heavy);
    std::printf("precision           %6.2f %%  (%ld of %ld found)\n", pct(fig.correct, fig.reported), fig.correct,
                fig.reported);
    std::printf("off by an isotope   %6.2f %%  (%ld)\n", pct(fig.offByOne, fig.reported), fig.offByOne);
    std::printf("off by an isotope: too light %ld (%ld inferred), too heavy %ld (%ld inferred)\n",
                fig.offKind[0][0] + fig.offKind[0][1], fig.offKind[0][0], fig.offKind[1][0] + fig.offKind[1][1],
                fig.offKind[1][0]);
    std::printf("off by an isotope between two of its charge %ld\n", fig.offBetween);
    std::printf("wrong charge        %6.2f %%  (%ld)\n", pct(fig.wrongCharge, fig.reported), fig.wrongCharge);
    std::printf("recall of placed: random %.2f, on an isotope peak %.2f, interleaved %.2f, twice the charge %.2f\n",
                pct(fig.byPlaced[0][1], fig.byPlaced[0][0]), pct(fig.byPlaced[1][1], fig.byPlaced[1][0]),
                pct(fig.byPlaced[2][1], fig.byPlaced[2][0]), pct(fig.byPlaced[3][1], fig.byPlaced[3][0]));
    std::printf("misses of placed: random %ld, on an isotope peak %ld, interleaved %ld, twice the charge %ld\n",
                fig.byPlaced[0][0] - fig.byPlaced[0][1], fig.byPlaced[1][0] - fig.byPlaced[1][1],
                fig.byPlaced[2][0] - fig.byPlaced[2][1], fig.byPlaced[3][0] - fig.byPlaced[3][1]);
    std::printf("misses: shifted %ld, other charge %ld, nothing %ld\n", fig.missShift, fig.missCharge, fig.missNone);
    std::printf("misses by case: off by an isotope %ld, shares m/z with its charge %ld, with a multiple %ld, with "
                "another charge %ld, 3 peaks %ld, above 3 kDa %ld, rest %ld\n",
                fig.missCase[0], fig.missCase[1], fig.missCase[2], fig.missCase[3], fig.missCase[4], fig.missCase[5],
                fig.missCase[6]);
    for (int k = 0; k < 3; ++k)
        std::printf("  case %d by height next to the tallest overlapping: <0.1 %ld, <0.3 %ld, <1 %ld, <3 %ld, more %ld\n", k,
                    fig.missRatio[k][0], fig.missRatio[k][1], fig.missRatio[k][2], fig.missRatio[k][3], fig.missRatio[k][4]);
    if (std::getenv("QVSIM_MISSES")) {
        const char* monoName[3] = {"mono below threshold", "mono mostly another's", "mono mostly own"};
        std::printf("with monoisotopic and 3+ own peaks, that peak held by: none %ld, its charge true %ld false %ld, "
                    "other charge true %ld false %ld\n",
                    fig.monoHolder[0], fig.monoHolder[1], fig.monoHolder[2], fig.monoHolder[3], fig.monoHolder[4]);
        std::printf("misses by what they hold (own peaks 0/1/2/3+; instead: none, its charge, other charge)\n");
        for (int m = 0; m < 3; ++m)
            for (int o = 0; o < 4; ++o)
                std::printf("  %-22s own %d%s: %6ld %6ld %6ld\n", monoName[m], o, o == 3 ? "+" : " ",
                            fig.missHold[m][o][0], fig.missHold[m][o][1], fig.missHold[m][o][2]);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("finder: %ld peaks in %.3f s, %.2f million peaks/s, peak RSS %.1f MB, checksum %ld\n", fig.peaks,
                fig.seconds, double(fig.peaks) / fig.seconds / 1e6, double(ru.ru_maxrss) / 1024, fig.correct);
    return 0;
}
