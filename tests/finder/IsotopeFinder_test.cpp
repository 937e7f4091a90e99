#include "finder/IsotopeFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "finder/Centroid.h"

namespace {

struct Planted {
    const char* peptide;
    std::int32_t charge;
    double height;  // of the tallest isotope peak
};

double monoOf(const char* peptide) { return monoisotopicMass(peptideComposition(peptide)); }

// The isotope peaks of `s` at or above `threshold`.
void addDistribution(std::vector<PeakPoint>& peaks, const Planted& s, double threshold = 0) {
    Composition f = peptideComposition(s.peptide);
    double mono = monoisotopicMass(f);
    std::vector<IsotopePeak> d = isotopeDistribution(f, 12);
    double top = 0;
    for (const IsotopePeak& p : d) top = std::max(top, p.abundance);
    for (const IsotopePeak& p : d) {
        double h = s.height * p.abundance / top;
        if (h >= threshold && h > s.height * 0.005) peaks.push_back({(mono + p.offset) / s.charge + kProtonMass, float(h)});
    }
}

// Noise peaks away from isotope steps, so that a fixture shows only what it is about.
void addNoise(std::vector<PeakPoint>& peaks, int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < count; ++i) peaks.push_back({300 + 1500 * u(rng), float(200 + 300 * u(rng))});
}

const FoundDistribution* findHit(const std::vector<FoundDistribution>& found, double mass, std::int32_t z) {
    for (const FoundDistribution& d : found)
        if (d.charge == z && std::fabs(d.monoMass - mass) <= mass * 10e-6) return &d;
    return nullptr;
}

std::vector<FoundDistribution> run(std::vector<PeakPoint> peaks) {
    std::sort(peaks.begin(), peaks.end(), [](const PeakPoint& a, const PeakPoint& b) { return a.mz < b.mz; });
    IsotopeFinder finder;
    std::vector<FoundDistribution> found;
    finder.find(peaks, found);
    return found;
}

// Each hard case as a small scan: every peptide listed must be found with its
// charge and monoisotopic mass, and nothing else may be reported.
TEST(IsotopeFinder, HardCases) {
    struct Case {
        const char* what;
        std::vector<Planted> peptides;
    } cases[] = {
        {"one distribution", {{"SAMPLERK", 2, 1e6}}},
        {"interleaved charges", {{"LVNELTEFAK", 2, 8e5}, {"HLVDEPQNLIKQNCDQFEK", 3, 6e5}}},
        {"charge 4 whose every other peak looks like charge 2",
         {{"RHPEYAVSVLLRLAKEYEATLEECCAK", 4, 5e5}}},
        {"heavy peptide, monoisotopic peak smaller than the second",
         {{"LGEYGFQNALIVRYTRKVPQVSTPTLVEVSR", 3, 1e6}}},
        {"charge 1 and charge 2 side by side", {{"AEFVEVTK", 1, 4e5}, {"YICDNQDTISSK", 2, 9e5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PeakPoint> peaks;
        for (const Planted& s : c.peptides) addDistribution(peaks, s);
        addNoise(peaks, 40, 7);
        std::vector<FoundDistribution> found = run(peaks);
        for (const Planted& s : c.peptides) {
            SCOPED_TRACE(s.peptide);
            const FoundDistribution* d = findHit(found, monoOf(s.peptide), s.charge);
            ASSERT_NE(d, nullptr);
            EXPECT_GT(d->score, 0.98);
            EXPECT_TRUE(d->monoSeen);
        }
        EXPECT_EQ(found.size(), c.peptides.size());
    }
}

TEST(IsotopeFinder, SecondDistributionStartsOnAnIsotopePeakOfTheFirst) {
    // Two charge-2 distributions; the second one's monoisotopic peak is the
    // first one's third isotope peak, so that peak holds both.
    Composition a = peptideComposition("DAFLGSFLYEYSR");
    std::vector<IsotopePeak> da = isotopeDistribution(a, 8);
    double monoA = monoisotopicMass(a);
    double monoB = monoA + da[2].offset;
    std::vector<IsotopePeak> db = isotopeDistribution(peptideComposition("DAFLGSFLYEYSR"), 8);
    std::vector<PeakPoint> peaks;
    for (std::size_t k = 0; k < 8; ++k) {
        double h = 1e6 * da[k].abundance / da[0].abundance;
        // B peaks at A's peak k + 2, merged into one centroid where they meet.
        if (k >= 2) h += 6e5 * db[k - 2].abundance / db[0].abundance;
        peaks.push_back({(monoA + da[k].offset) / 2 + kProtonMass, float(h)});
    }
    for (std::size_t k = 6; k < 8; ++k)
        peaks.push_back({(monoB + db[k].offset) / 2 + kProtonMass, float(6e5 * db[k].abundance / db[0].abundance)});
    std::vector<FoundDistribution> found = run(peaks);
    EXPECT_NE(findHit(found, monoA, 2), nullptr);
    EXPECT_NE(findHit(found, monoB, 2), nullptr);
}

// Two charge-2 distributions of `peptide`'s shape (the second one a
// composition of about its mass), the second `steps` isotope steps above the
// first (below it where negative) at `share` of its height, their isotope
// peaks merged into one centroid each where they fall together, among noise.
std::vector<PeakPoint> sameShapePair(const char* peptide, std::int32_t steps, double share, double& monoA,
                                     double& monoB) {
    Composition a = peptideComposition(peptide);
    std::vector<IsotopePeak> da = isotopeDistribution(a, 10);
    monoA = monoisotopicMass(a);
    monoB = monoA + steps * kCarbon13Step;
    double topA = 0;
    for (const IsotopePeak& p : da) topA = std::max(topA, p.abundance);
    std::vector<double> heights(16, 0.0);
    const std::int32_t base = steps < 0 ? -steps : 0;  // index of the first one's first peak
    for (std::int32_t k = 0; k < 10; ++k) {
        heights[std::size_t(base + k)] += 1e6 * da[std::size_t(k)].abundance / topA;
        heights[std::size_t(base + steps + k)] += share * 1e6 * da[std::size_t(k)].abundance / topA;
    }
    std::vector<PeakPoint> peaks;
    const double first = std::min(monoA, monoB);
    for (std::size_t k = 0; k < heights.size(); ++k)
        if (heights[k] > 2000) peaks.push_back({(first + double(k) * kCarbon13Step) / 2 + kProtonMass, float(heights[k])});
    addNoise(peaks, 40, 5);
    return peaks;
}

// Two charge-2 peptides of near masses whose isotope peaks fall together
// (merged into one centroid each): the smaller one starts `steps` isotope
// steps above the larger one (below it where negative). Both must be found
// with their monoisotopic masses, and nothing else.
TEST(IsotopeFinder, SmallDistributionOnTheIsotopePeaksOfALargeOne) {
    struct Case {
        const char* what;
        std::int32_t steps;
        double share;  // height of the small one next to the large one
    } cases[] = {
        {"one step below, a fifth of its height", -1, 0.2},
        {"one step below, half its height", -1, 0.5},
        {"one step above, a third of its height", 1, 0.35},
    };
    const char* large = "LVNELTEFAKTCVADESHAGCEK";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double monoA = 0, monoB = 0;
        std::vector<FoundDistribution> found = run(sameShapePair(large, c.steps, c.share, monoA, monoB));
        EXPECT_NE(findHit(found, monoA, 2), nullptr);
        EXPECT_NE(findHit(found, monoB, 2), nullptr);
        EXPECT_EQ(found.size(), 2u);
    }
}

// Peptides whose distribution the averagine model misjudges (many sulfur
// atoms; a long peptide), among peaks at the detection level: the model's
// misfit must neither move the monoisotopic mass by an isotope step nor be
// reported as a second distribution next to it.
TEST(IsotopeFinder, ModelMisfitMovesNothing) {
    struct Case {
        const char* peptide;
        std::int32_t charge;
        double height;
    } cases[] = {
        {"MMMMMMMMMMMMMMMMMMK", 2, 2e5},
        {"MMMMMMMMMMMMMMMMMMK", 5, 5e6},
        {"DAFLGSFLYEYSRRHPEYAVSVLLRLAKEYEATLEECCAK", 3, 2e5},
    };
    const double level = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peptide << " +" << c.charge);
        std::vector<PeakPoint> peaks;
        addDistribution(peaks, {c.peptide, c.charge, c.height}, level);
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 200; ++i) peaks.push_back({300 + 1500 * u(rng), float(level * (1 + 0.5 * u(rng)))});
        std::vector<FoundDistribution> found = run(peaks);
        const double mono = monoOf(c.peptide);
        EXPECT_NE(findHit(found, mono, c.charge), nullptr);
        for (const FoundDistribution& d : found) {
            if (!(d.charge == c.charge && std::fabs(d.monoMass - mono) <= mono * 10e-6)) {
                EXPECT_GT(std::fabs(d.monoMass - mono), 3.0) << "+" << d.charge << " " << d.monoMass;
            }
        }
    }
}

// Scans cut from simulated runs (centroids as the instrument merges them,
// among noise peaks): every listed distribution must be found, and none of the
// charge of the first one listed may be reported one to three steps above it.
TEST(IsotopeFinder, ScanCuts) {
    struct Case {
        const char* what;
        std::vector<PeakPoint> peaks;
        std::vector<std::pair<double, std::int32_t>> present;  // monoisotopic mass, charge
        bool echoFree;
    } cases[] = {
        {"a lighter one whose monoisotopic peak stands free a step below a larger one",
         {{1604.4440, 2588}, {1604.9440, 420798}, {1605.4571, 2304188}, {1605.9555, 3738523}, {1606.4546, 3160226},
          {1606.9585, 2288655}, {1607.4558, 1132364}, {1607.9534, 406529}, {1608.4572, 175446}, {1608.9631, 58177},
          {1609.4603, 18273}, {1609.9647, 5871}, {1610.4620, 1482}},
         {{3207.8862, 2}, {3208.8891, 2}},
         false},
        {"the faint tail past the model's length is no second distribution",
         {{622.3065, 2578660}, {622.3118, 1677}, {622.8148, 2215419}, {622.8479, 2613}, {623.3144, 1018639},
          {623.3498, 1613}, {623.8146, 369391}, {624.3130, 92546}, {624.8148, 17781}, {625.0368, 1452},
          {625.3143, 4300}},
         {{1242.6067, 2}},
         true},
        // Two of one charge two steps apart look like one broad distribution
        // between them, whose mass is neither's.
        {"two of a charge two isotope steps apart, of about the same height",
         {{1801.8707, 377914}, {1802.3779, 752609}, {1802.8786, 958407}, {1803.3837, 992748}, {1803.6276, 1783},
          {1803.8748, 681828}, {1804.3781, 425870}, {1804.8797, 208275}, {1805.3842, 95302}, {1805.8803, 37739},
          {1805.9932, 1670}, {1806.3796, 11563}, {1806.8830, 3411}, {1807.3885, 1068}},
         {{3601.7295, 2}, {3603.7347, 2}},
         false},
        {"two of a charge two isotope steps apart, the heavier one larger",
         {{1496.8166, 126717}, {1497.3168, 207605}, {1497.8134, 339633}, {1498.3190, 426291}, {1498.8218, 298485},
          {1499.3232, 159589}, {1499.8197, 87357}, {1500.3271, 36031}, {1500.8245, 11693}, {1501.3232, 3846}},
         {{2991.6144, 2}, {2993.6199, 2}},
         false},
        {"twice the charge starting a quarter step above, on every other peak",
         {{1224.5935, 49026}, {1224.8402, 7362}, {1225.0958, 73367}, {1225.3416, 26635}, {1225.6000, 72518},
          {1225.8465, 18812}, {1226.0964, 31637}, {1226.3433, 6258}, {1226.6058, 11811}, {1226.6975, 3512},
          {1226.8455, 1152}, {1226.9816, 2143}, {1227.1080, 5751}},
         {{2447.1744, 2}, {4895.3521, 4}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PeakPoint> peaks = c.peaks;
        // Noise at the detection threshold of those runs.
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 200; ++i) peaks.push_back({300 + 1500 * u(rng), float(1000 * (1 + 2 * u(rng)))});
        std::vector<FoundDistribution> found = run(peaks);
        for (const auto& [mass, z] : c.present) EXPECT_NE(findHit(found, mass, z), nullptr) << mass << " +" << z;
        // Each charge and mass once.
        for (std::size_t i = 0; i < found.size(); ++i)
            for (std::size_t k = i + 1; k < found.size(); ++k)
                EXPECT_FALSE(found[i].charge == found[k].charge &&
                             std::fabs(found[i].monoMass - found[k].monoMass) <= found[i].monoMass * 20e-6)
                    << found[i].monoMass << " +" << found[i].charge;
        if (!c.echoFree) continue;
        const auto [mass, z] = c.present.front();
        for (const FoundDistribution& d : found) {
            if (d.charge == z) {
                EXPECT_FALSE(d.monoMass > mass + 0.5 && d.monoMass < mass + 3.5) << d.monoMass;
            }
        }
    }
}

TEST(IsotopeFinder, MonoisotopicPeakBelowTheNoiseIsInferred) {
    // A 5 kDa peptide whose monoisotopic peak falls just below the detection
    // level, where the scan's smallest peaks are: only its later peaks are seen.
    const char* heavy = "LGEYGFQNALIVRYTRKVPQVSTPTLVEVSRSLGKVGTRCCTKPESER";
    std::vector<IsotopePeak> d = isotopeDistribution(peptideComposition(heavy), 12);
    double top = 0;
    for (const IsotopePeak& p : d) top = std::max(top, p.abundance);
    const double height = 1e5, level = 1.05 * height * d[0].abundance / top;
    std::vector<PeakPoint> peaks;
    addDistribution(peaks, {heavy, 5, height}, level);
    ASSERT_GE(peaks.size(), 5u);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 200; ++i) peaks.push_back({300 + 1500 * u(rng), float(level * (1 + 0.3 * u(rng)))});
    std::vector<FoundDistribution> found = run(peaks);
    const FoundDistribution* hit = findHit(found, monoOf(heavy), 5);
    ASSERT_NE(hit, nullptr);
    EXPECT_FALSE(hit->monoSeen);
    EXPECT_EQ(found.size(), 1u);
}

TEST(IsotopeFinder, InputOrderAndBadValues) {
    std::vector<PeakPoint> peaks;
    addDistribution(peaks, {"SAMPLERK", 2, 1e6});
    std::reverse(peaks.begin(), peaks.end());
    peaks.push_back({std::nan(""), 1e6f});
    peaks.push_back({500.0, std::nanf("")});
    peaks.push_back({-3.0, 1e6f});
    peaks.push_back({600.0, 0.0f});
    IsotopeFinder finder;
    std::vector<FoundDistribution> found;
    finder.find(peaks, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(findHit(found, monoOf("SAMPLERK"), 2), nullptr);
    found.clear();
    finder.find({}, found);
    finder.find({{400.0, 1.0f}}, found);
    EXPECT_TRUE(found.empty());
    // Results are ordered by base peak m/z and only appended.
    std::vector<PeakPoint> two;
    addDistribution(two, {"LVNELTEFAK", 2, 8e5});
    addDistribution(two, {"AEFVEVTK", 1, 4e5});
    found.assign(1, FoundDistribution{});
    finder.find(two, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_LT(found[1].baseMz, found[2].baseMz);
}

TEST(IsotopeFinder, ProfileScanIsCentroidedFirst) {
    std::vector<PeakPoint> sticks;
    addDistribution(sticks, {"YICDNQDTISSK", 2, 1e6});
    // Gaussian profiles of 0.01 FWHM sampled every 0.002, off the peak centres.
    std::vector<PeakPoint> profile;
    double sigma = 0.01 / 2.3548;
    for (double x = sticks.front().mz - 0.05; x < sticks.back().mz + 0.05; x += 0.002) {
        double y = 0;
        for (const PeakPoint& s : sticks) y += s.intensity * std::exp(-0.5 * std::pow((x - s.mz) / sigma, 2));
        profile.push_back({x, float(y)});
    }
    std::vector<PeakPoint> centroids;
    centroidProfile(profile, centroids);
    ASSERT_EQ(centroids.size(), sticks.size());
    for (std::size_t i = 0; i < sticks.size(); ++i) EXPECT_NEAR(centroids[i].mz, sticks[i].mz, sticks[i].mz * 1e-6);
    std::vector<FoundDistribution> found = run(centroids);
    EXPECT_NE(findHit(found, monoOf("YICDNQDTISSK"), 2), nullptr);
}

// Two charge-2 distributions of the same shape whose isotope peaks fall
// together, the second one starting `steps` isotope steps above the first at
// `share` of its height: the cases that taking the tallest fit first and
// subtracting it leaves with one distribution, and that fitting a candidate
// of every chain start together with its neighbours finds both of.
TEST(IsotopeFinder, SameChargeNeighboursFittedJointly) {
    struct Case {
        const char* peptide;
        std::int32_t steps;
        double share;
    } cases[] = {
        {"LVNELTEFAKTCVADESHAGCEK", 2, 0.2},
        {"HLVDEPQNLIKQNCDQFEK", 2, 0.2},
        {"HLVDEPQNLIKQNCDQFEK", 2, 1.0},
        {"HLVDEPQNLIKQNCDQFEK", 3, 0.2},
        {"HLVDEPQNLIKQNCDQFEK", -2, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.peptide << " " << c.steps << " " << c.share);
        double monoA = 0, monoB = 0;
        std::vector<FoundDistribution> found = run(sameShapePair(c.peptide, c.steps, c.share, monoA, monoB));
        EXPECT_NE(findHit(found, monoA, 2), nullptr);
        EXPECT_NE(findHit(found, monoB, 2), nullptr);
        EXPECT_EQ(found.size(), 2u);
    }
}

// Two peptides whose distributions overlap in m/z, each at its own exact
// shape: small ones next to a larger one of their charge, and sulfur-rich
// ones (many cysteines and methionines: a large third peak) whose misfit to
// averagine must neither move them by an isotope step nor add a distribution
// on their peaks. Both must be found, and nothing else.
TEST(IsotopeFinder, OverlappingPairs) {
    struct Case {
        Planted a, b;
    } cases[] = {
        {{"SQFFRSK", 3, 1e6}, {"DPLWLEK", 3, 1.16e5}},
        {{"KAENFRIK", 3, 1e6}, {"IRSVQYLK", 3, 1.22e5}},
        {{"GNYLCK", 2, 1e6}, {"MVTYGK", 2, 1.02e5}},
        {{"GAWAMQQFVVK", 4, 1e6}, {"YDMMYVK", 3, 1.84e5}},
        {{"MEWVGMNPMK", 4, 1e6}, {"AGISHK", 2, 4.4e5}},
        {{"CPWQQMK", 3, 1e6}, {"VCPMCIKK", 3, 1.33e6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.peptide << " " << c.b.peptide);
        std::vector<PeakPoint> peaks;
        addDistribution(peaks, c.a);
        addDistribution(peaks, c.b);
        addNoise(peaks, 40, 5);
        std::vector<FoundDistribution> found = run(peaks);
        EXPECT_NE(findHit(found, monoOf(c.a.peptide), c.a.charge), nullptr);
        EXPECT_NE(findHit(found, monoOf(c.b.peptide), c.b.charge), nullptr);
        EXPECT_EQ(found.size(), 2u);
    }
}

}  // namespace
