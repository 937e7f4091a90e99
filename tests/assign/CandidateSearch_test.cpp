/*
 * Checks the precursor search of PrecursorMatcher in two ways: against cases worked out by hand
 * and against the slower-to-doubt functions in `reference`. A list of peptides is sorted by base
 * peak, then indexed by whole m/z, then searched for one spectrum at a time, and the search leaves
 * its result in `candidates` as indexes into the sorted list. Where duplicates matter,
 * assignChargeStates follows and reduces that same list. The tolerance, the retention-time window
 * and the exact-only switch are globals, which tests that change them restore through a guard
 * object. Random tests draw from fixed seeds, so a failing case can be run again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "assign/ReferenceModel.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Restores the run settings that a test changes.
struct Settings {
    // Setting the defaults on entry as well makes a test independent of what ran before it.
    Settings() { set(10.0, 0.5, false); }
    // Runs also when an ASSERT leaves the test early. It puts back these fixed values, not the
    // ones found on entry.
    ~Settings() { set(10.0, 0.5, false); }
    static void set(double ppm, double window, bool exact) {
        exactPpm = ppm;
        rtWindow = window;
        exactMatch = exact;
    }
};

// The default elution window of 10 to 20 puts the apex at 15, the time that most tests search at.
// The intensity sum is three times the apex, so a test can tell the two fields apart.
PersistentPeptide peptide(int charge, double monoMass, double basePeakMz, float first = 10, float last = 20,
                          float apex = 1) {
    PersistentPeptide p;
    p.charge = charge;
    p.monoMass = monoMass;
    p.basePeakMz = basePeakMz;
    p.firstRetentionTime = first;
    p.lastRetentionTime = last;
    p.apexRetentionTime = (first + last) / 2;
    p.apexIntensity = apex;
    p.intensitySum = apex * 3;
    return p;
}

// The m/z of the peptide carrying `charge` protons: mass 1500 at charge 2 gives 750 + 1.0073 =
// 751.0073. It divides by the charge, so callers pass only charges of 1 or more.
double monoMz(const PersistentPeptide& p) { return (p.monoMass + p.charge * kProtonMass) / p.charge; }

ScanSpectrum spectrum(double precursorMz, float retentionTime) {
    ScanSpectrum s;
    s.startScan = 1;
    s.precursorMz = precursorMz;
    s.retentionTime = retentionTime;
    return s;
}

// The order matters: the lookup table holds positions in the sorted list, so a sort after the
// build would leave it pointing at other peptides. Indexes that a test expects are therefore
// positions by base peak, not positions in `peptides` as passed.
PrecursorMatcher prepared(std::vector<PersistentPeptide> peptides) {
    PrecursorMatcher m;
    m.peptides = std::move(peptides);
    m.sortPeptides();
    m.buildMzLookup();
    return m;
}

// Each call is also a comparison with the reference, so a test may call it and ignore the result.
// The list is the one before duplicates are removed: a peptide that passes both tests is in it
// twice.
std::vector<std::int32_t> candidatesFor(PrecursorMatcher& m, double precursorMz, float retentionTime) {
    m.findCandidates(spectrum(precursorMz, retentionTime));
    EXPECT_EQ(m.candidates, reference::findCandidates(m.peptides, m.mzLookup, precursorMz, retentionTime));
    return m.candidates;
}

TEST(CandidateSearch, WideWindowAndRetentionTimeBoundsAreOpen) {
    Settings settings;
    // Base peak at the second isotope, far from the monoisotopic m/z, so that
    // only the wide test can find it near M.
    for (int charge : {1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(charge);
        PersistentPeptide p = peptide(charge, 1500.0, 0);
        p.basePeakMz = monoMz(p) + 1.0 / charge;
        PrecursorMatcher m = prepared({p});
        const double mz = monoMz(p);
        // How far above the monoisotopic m/z the wide test reaches. The division is between
        // integers: charges 3 and 4 give 1.05, charges 5 and 7 give 0.05.
        const double above = charge == 1 ? 3.1 : charge == 2 ? 2.1 : double(4 / charge) + 0.05;
        struct Row {
            double precursorMz;
            float retentionTime;
            std::size_t count;
        };
        // Each bound comes as a pair: the value on the bound finds nothing, the next double or
        // float inside it finds the peptide. With the window of 0.5 the time bounds are 10 - 0.5
        // and 20 + 0.5, which a float holds exactly.
        const Row rows[] = {
            {mz - 0.05, 15, 0},
            {std::nextafter(mz - 0.05, kInf), 15, 1},
            {mz + above, 15, 0},
            {std::nextafter(mz + above, 0.0), 15, 1},
            {mz, 9.5f, 0},  // firstRetentionTime - rtWindow
            {mz, std::nextafter(9.5f, 10.0f), 1},
            {mz, 20.5f, 0},  // lastRetentionTime + rtWindow
            {mz, std::nextafter(20.5f, 0.0f), 1},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.precursorMz);
            EXPECT_EQ(candidatesFor(m, row.precursorMz, row.retentionTime).size(), row.count);
        }
    }
}

TEST(CandidateSearch, ExactTestIsStrictAndRelativeToThePrecursor) {
    Settings settings;
    PersistentPeptide p = peptide(2, 1000.0, 501.0);
    PrecursorMatcher m = prepared({p});
    const double precursor = 501.004;
    // About 7.98 ppm, computed with the precursor as divisor. Dividing by the base peak 501.0
    // would give a slightly larger deviation, and the neighbouring precursor below would then fail
    // too.
    Settings::set(std::fabs((501.0 - precursor) / precursor * 1e6), 0.5, true);  // exactly at the tolerance
    EXPECT_TRUE(candidatesFor(m, precursor, 15).empty());
    EXPECT_EQ(candidatesFor(m, std::nextafter(precursor, 0.0), 15).size(), 1u);

    // -e: the monoisotopic peak is no base peak, so no candidate.
    Settings::set(10, 0.5, true);
    // The monoisotopic m/z is 501.0073, some 14.5 ppm from the base peak at 501.0 and so outside
    // the 10 ppm.
    EXPECT_TRUE(candidatesFor(m, monoMz(p), 15).empty());
    // Without -e the same peptide passes both tests: listed twice, kept once.
    Settings::set(10, 0.5, false);
    // Equal to the base peak, and also between 500.957 and 503.107, the bounds of the wide test.
    ScanSpectrum s = spectrum(501.0, 15);
    m.findCandidates(s);
    EXPECT_EQ(m.candidates, (std::vector<std::int32_t>{0, 0}));
    // This step works on the candidates left by the findCandidates call before it, and shortens
    // that list in place.
    m.assignChargeStates(s, false);
    EXPECT_EQ(m.candidates, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(s.chargeStateCount(), 1u);
}

TEST(CandidateSearch, ExactTestOnlyLooksInTheLookupWindow) {
    Settings settings;
    // With this tolerance every peptide below would pass by its deviation, so what limits the
    // result is the part of the list that the lookup table selects.
    Settings::set(1e6, 0.5, true);  // a tolerance of the whole m/z range
    PrecursorMatcher m = prepared({peptide(1, 100, 497.9), peptide(1, 100, 498.0), peptide(1, 100, 499.5),
                                   peptide(1, 100, 501.0), peptide(1, 100, 501.2), peptide(1, 100, 502.0)});
    // round(500.2) = 500: from the first at 499 or above to the first at 501 or above.
    EXPECT_EQ(candidatesFor(m, 500.2, 15), (std::vector<std::int32_t>{2, 3}));
    // Above every peptide: only the last one is looked at.
    EXPECT_EQ(candidatesFor(m, 7000, 15), (std::vector<std::int32_t>{5}));
}

TEST(CandidateSearch, LookupEntriesAreFirstPeptidesAtOrAboveEachWholeMz) {
    PrecursorMatcher one = prepared({peptide(2, 1000, 501)});
    // One entry for each whole m/z from 0 to 8000. Entries above 501 have no peptide at or above
    // them and hold the last index, here also 0.
    EXPECT_EQ(one.mzLookup, std::vector<std::int32_t>(8001, 0));

    // Sorted, these are 300.5, 301 and 600. Entry 301 is 1 because a peptide exactly on the whole
    // number counts, and entry 8000 is 2, the last index.
    PrecursorMatcher m = prepared({peptide(2, 1000, 600), peptide(2, 1000, 300.5), peptide(2, 1000, 301)});
    EXPECT_EQ(m.mzLookup, reference::lookupTable(m.peptides));
    EXPECT_EQ(m.mzLookup[300], 0);
    EXPECT_EQ(m.mzLookup[301], 1);
    EXPECT_EQ(m.mzLookup[302], 2);
    EXPECT_EQ(m.mzLookup[8000], 2);
}

TEST(CandidateSearch, SortIsStableWithNaNKeysLast) {
    std::vector<PersistentPeptide> list;
    const double keys[] = {5, kNaN, 3, 5, -1, kNaN, 3, kInf, 0};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        list.push_back(peptide(1, 0, keys[i]));
        // The scan number records the original position, which is what shows whether equal keys
        // kept their order.
        list.back().firstScan = int(i);
    }
    PrecursorMatcher m;
    m.peptides = list;
    m.sortPeptides();
    std::vector<int> order;
    for (const PersistentPeptide& p : m.peptides) order.push_back(p.firstScan);
    // Keys -1, 0, 3, 3, 5, 5, infinity, then the two NaN. Each equal pair stays in its original
    // order: 2 before 6, 0 before 3, 1 before 5.
    EXPECT_EQ(order, (std::vector<int>{4, 8, 2, 6, 0, 3, 7, 1, 5}));

    // Records moved in place along long and short cycles: the order of a
    // stable sort of the records, each record whole.
    std::mt19937_64 rng(3);
    for (std::size_t n : {1, 2, 7, 1000}) {
        m.peptides.clear();
        for (std::size_t i = 0; i < n; ++i) {
            // At most 40 different numbers and about one NaN in nine, so the longer lists are full
            // of ties.
            m.peptides.push_back(peptide(1, 0, rng() % 9 == 0 ? kNaN : double(rng() % 40)));
            m.peptides.back().firstScan = int(i);
            m.peptides.back().label = "scan " + std::to_string(i) + " with a label beyond the short form";
        }
        std::vector<PersistentPeptide> expected = m.peptides;
        std::stable_sort(expected.begin(), expected.end(), [](const PersistentPeptide& a, const PersistentPeptide& b) {
            // A plain `<` gives no consistent order once NaN is among the keys, which
            // std::stable_sort requires. Here NaN comes after every number and two NaN are equal.
            return !std::isnan(a.basePeakMz) && (std::isnan(b.basePeakMz) || a.basePeakMz < b.basePeakMz);
        });
        m.sortPeptides();
        ASSERT_EQ(m.peptides.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(m.peptides[i].firstScan, expected[i].firstScan);
            // The label shows that the rest of the record moved along with its key.
            EXPECT_EQ(m.peptides[i].label, expected[i].label);
        }
    }
}

TEST(CandidateSearch, UnusualPrecursorsAndPeptidesFindNothingOrTheReferenceResult) {
    Settings settings;
    // With no peptides at all, sort, build and search must still run and give an empty list.
    PrecursorMatcher none;
    none.sortPeptides();
    none.buildMzLookup();
    none.findCandidates(spectrum(500, 1));
    EXPECT_TRUE(none.candidates.empty());

    // Charges below 1, base peaks below zero, above 8000 and NaN, and an infinite mass: keys that
    // have no entry of their own in the table or no usable m/z.
    PrecursorMatcher m = prepared({peptide(0, 1000, 500), peptide(-2, 1000, 500), peptide(1, 0.0, 0.5),
                                   peptide(2, 15997, 7999.5), peptide(3, kNaN, kNaN), peptide(1, kInf, 8000.4),
                                   peptide(2, -5, -2)});
    // Both ends of the table, values whose rounding falls outside it, both zeros, and
    // 4294967296.5, which is beyond 32-bit integers.
    for (double precursor : {0.0, -0.0, -3.0, -1e300, 0.2, 0.5, 1.0, 7999.5, 8000.0, 8000.6, 9000.0, 1e300, kInf,
                             -kInf, kNaN, 4294967296.5}) {
        SCOPED_TRACE(precursor);
        for (bool exact : {false, true}) {
            exactMatch = exact;
            for (std::int32_t i : candidatesFor(m, precursor, 15)) EXPECT_GE(m.peptides[std::size_t(i)].charge, 1);
        }
    }
}

// Wide windows whose edges lie further apart than a double can hold, in one
// retention-time bin, with an ordinary one between them.
TEST(CandidateSearch, WideEdgesAtTheEndsOfTheDoublesAreSearched) {
    Settings settings;
    const double huge = 1.7e308;
    // The distance from -1.7e308 to 1.7e308 overflows to infinity, so a step computed from the
    // span of the edges would not be finite. All four share the elution window 10 to 20.
    PrecursorMatcher m = prepared({peptide(1, -huge, 10), peptide(1, huge, 20), peptide(2, 998.0, 500),
                                   peptide(1, huge / 2, 30)});
    for (double precursor : {-huge, huge, 500.5, huge / 2, 0.0, -1.0}) {
        SCOPED_TRACE(precursor);
        // The result is not needed: the comparison with the reference inside the call is the
        // check.
        candidatesFor(m, precursor, 15);
    }
    // The ordinary peptide has its monoisotopic m/z at 500.007, so 500.5 lies in its wide window.
    EXPECT_EQ(candidatesFor(m, 500.5, 15).size(), 1u);
}

TEST(CandidateSearch, DuplicatesShareChargeAndPrintedMass) {
    struct Row {
        const char* name;
        std::vector<PersistentPeptide> peptides;  // all pass the wide test at 600.5
        std::vector<std::int32_t> kept;
    };
    // (M+H)+ 1200.004 and 1200.006 print as 1200.00 and 1200.01; 1200.0051
    // and 1200.0149 both print as 1200.01.
    const double off = kProtonMass;
    // Taking one proton off the wanted (M+H)+ gives the mass to store. The first base peak is
    // always the lower one, so sorting keeps the order written here and `kept` can be read against
    // it.
    const Row rows[] = {
        {"print apart", {peptide(2, 1200.004 - off, 600.1), peptide(2, 1200.006 - off, 600.2)}, {0, 1}},
        {"print alike", {peptide(2, 1200.0051 - off, 600.1), peptide(2, 1200.0149 - off, 600.2)}, {0}},
        {"other charge", {peptide(2, 1200.0051 - off, 600.1), peptide(3, 3 * 600.52 - 3 * off, 600.2)}, {0, 1}},
        {"brighter later one wins", {peptide(2, 1200.0051 - off, 600.1, 10, 20, 1), peptide(2, 1200.0149 - off, 600.2, 10, 20, 4)},
         {1}},
        {"equal intensity keeps the first", {peptide(2, 1200.0051 - off, 600.1, 10, 20, 4), peptide(2, 1200.0149 - off, 600.2, 10, 20, 4)},
         {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PrecursorMatcher m = prepared(row.peptides);
        ScanSpectrum s = spectrum(600.5, 15);
        m.findCandidates(s);
        // Copied before assignChargeStates, which removes the duplicates from `candidates` itself.
        std::vector<std::int32_t> want = m.candidates;
        reference::removeDuplicates(m.peptides, want);
        m.assignChargeStates(s, false);
        EXPECT_EQ(m.candidates, row.kept);
        EXPECT_EQ(m.candidates, want);
    }
}

TEST(CandidateSearch, ChargeStatesForMgfAndOtherOutputs) {
    // Both have their monoisotopic m/z at 501.007. The first also has its base peak on the
    // precursor 501.5, so it is found twice and must be reduced to one.
    PrecursorMatcher m = prepared({peptide(2, 1000.0, 501.5, 10, 20, 7), peptide(3, 1500.0, 501.7, 11, 19, 2)});
    for (bool mgf : {false, true}) {
        SCOPED_TRACE(mgf);
        ScanSpectrum s = spectrum(501.5, 15);
        // Charge 4 stands for what a spectrum brings from its file. The plain charge states are
        // replaced by those of the candidates, while the extended ones are kept and, unless the
        // output is MGF, added to.
        s.addChargeState(4, 123.0);
        s.addExtChargeState(4, 123.0, 1.0f, 2.0f);
        m.findCandidates(s);
        m.assignChargeStates(s, mgf);
        ASSERT_EQ(m.candidates.size(), 2u);
        ASSERT_EQ(s.chargeStateCount(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const PersistentPeptide& p = m.peptides[std::size_t(m.candidates[i])];
            EXPECT_EQ(s.chargeState(i).charge, p.charge);
            // For MGF the mass field takes the m/z at the peptide's charge, otherwise (M+H)+. The
            // comparison is exact, without any rounding allowance.
            EXPECT_EQ(s.chargeState(i).mass, mgf ? monoMz(p) : p.monoMass + kProtonMass);
        }
        ASSERT_EQ(s.extChargeStateCount(), mgf ? 1u : 3u);
        EXPECT_EQ(s.extChargeState(0).charge, 4);  // read with the spectrum, kept
        if (!mgf) {
            const PersistentPeptide& p = m.peptides[std::size_t(m.candidates[1])];
            // Index 2 is the second candidate: index 0 was read with the spectrum and index 1
            // belongs to the first candidate.
            EXPECT_EQ(s.extChargeState(2).charge, p.charge);
            EXPECT_EQ(s.extChargeState(2).mass, p.monoMass + kProtonMass);
            EXPECT_EQ(s.extChargeState(2).retentionTime, p.apexRetentionTime);
            EXPECT_EQ(s.extChargeState(2).area, p.intensitySum);
        }
    }
}

// Random peptides and spectra with equal keys, crowded m/z regions and
// precursors and times on and one ulp beside every bound.
TEST(CandidateSearch, RandomSpectraGiveTheReferenceCandidates) {
    Settings settings;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        // A window of -1 narrows every elution window by one at each end, so short ones match at
        // no time.
        const double windows[] = {0.5, 0.25, 0, 2, -1};
        Settings::set(rng() % 4 ? 10 : double(rng() % 40000), windows[rng() % std::size(windows)], rng() % 4 == 0);
        std::vector<PersistentPeptide> list;
        int n = int(rng() % 80);
        double centre = 300 + double(rng() % 1700);
        for (int i = 0; i < n; ++i) {
            // From -1 to 6, so that charges the search must pass over are mixed in.
            int charge = int(rng() % 8) - 1;
            double mass = centre * 2 + double(rng() % 4000) / 100 - 20;
            // One peptide in five sits exactly on the centre, which gives runs of equal sort keys.
            double base = rng() % 5 == 0 ? centre : centre + double(rng() % 800) / 100 - 4;
            // Times in quarter steps, like the windows above, are exact in a float, so that a
            // drawn time can fall exactly on a bound.
            float first = float(rng() % 40) / 4, last = first + float(rng() % 40) / 4;
            list.push_back(peptide(charge, mass, base, first, last, float(rng() % 3)));
            list.back().intensitySum = float(rng() % 100);
        }
        PrecursorMatcher m = prepared(list);
        if (!m.peptides.empty()) {
            EXPECT_EQ(m.mzLookup, reference::lookupTable(m.peptides));
        }
        for (int k = 0; k < 200; ++k) {
            double precursor = centre + double(rng() % 1000) / 100 - 5;
            float time = float(rng() % 100) / 4;
            // About half the spectra are aimed at the bounds of one peptide, since plain random
            // values would rarely hit them.
            if (!m.peptides.empty() && rng() % 2) {
                const PersistentPeptide& p = m.peptides[rng() % m.peptides.size()];
                // The m/z is not defined for charges below 1, and monoMz would divide by zero.
                if (p.charge >= 1) {
                    double mz = monoMz(p);
                    double above = p.charge == 1 ? 3.1 : p.charge == 2 ? 2.1 : double(4 / p.charge) + 0.05;
                    const double edges[] = {mz - 0.05, mz + above, p.basePeakMz, mz};
                    precursor = edges[rng() % 4];
                    if (rng() % 2) precursor = std::nextafter(precursor, rng() % 2 ? kInf : -kInf);
                }
                const double times[] = {double(p.firstRetentionTime) - rtWindow, double(p.lastRetentionTime) + rtWindow};
                if (rng() % 2) time = float(times[rng() % 2]);
                if (rng() % 2) time = std::nextafter(time, rng() % 2 ? 1e9f : -1e9f);
            }
            SCOPED_TRACE(precursor);
            ScanSpectrum s = spectrum(precursor, time);
            m.findCandidates(s);
            std::vector<std::int32_t> want = reference::findCandidates(m.peptides, m.mzLookup, precursor, time);
            // Compared before the duplicates go, so a failure tells the search apart from the
            // removal below.
            ASSERT_EQ(m.candidates, want);
            if (want.empty()) continue;
            reference::removeDuplicates(m.peptides, want);
            m.assignChargeStates(s, false);
            ASSERT_EQ(m.candidates, want);
        }
    }
}

// Both tests look in retention-time bins: peptides spread over a long run
// (or one run copied many times over, so that each m/z has peptides at many
// other times), a few long or non-finite elution windows, spectra on the
// window bounds, outside the run, at non-finite times, and a window changed
// after the build.
TEST(CandidateSearch, RetentionTimeBinsGiveTheReferenceCandidates) {
    Settings settings;
    const float kInfF = std::numeric_limits<float>::infinity();
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const double windows[] = {0.5, 0.01, 0, 3, -0.2, 1e6};
        const double ppms[] = {10, 10, 2000, 1e6};
        Settings::set(ppms[rng() % std::size(ppms)], windows[rng() % std::size(windows)], rng() % 4 == 0);
        // Near 1e6 neighbouring floats are 0.0625 apart, more than the smallest positive window of
        // 0.01.
        const float runLength = rng() % 3 == 0 ? 1e6f : float(20 + rng() % 200);
        const int copies = rng() % 3 == 0 ? 1 + int(rng() % 40) : 1;
        std::vector<PersistentPeptide> list;
        int n = int(rng() % 400);
        for (int i = 0; i < n; ++i) {
            // With n = 400 and 4 copies, the first 100 peptides are drawn and each later one
            // repeats the peptide 100 places earlier, a quarter of the run later. When n / copies
            // is 0 there is no earlier one to repeat, so all are drawn.
            if (copies > 1 && n / copies > 0 && i >= n / copies) {
                // The peptide n / copies earlier, later in the run.
                list.push_back(list[std::size_t(i - n / copies)]);
                list.back().firstRetentionTime += runLength / float(copies);
                list.back().lastRetentionTime += runLength / float(copies);
                continue;
            }
            int charge = 1 + int(rng() % 5);
            double mz = 500 + double(rng() % 600) / 100;
            float first = float(double(rng() % 100000) / 100000 * runLength);
            float last = first + float(rng() % 60) / 100;
            if (rng() % 50 == 0) last = first + float(rng() % 1000) / 10;   // long elution
            if (rng() % 80 == 0) last = first - 1;                          // ends before it starts
            // Set after `last` was computed from it, so the window may begin at infinity and still
            // have a finite end.
            if (rng() % 100 == 0) first = rng() % 2 ? kInfF : -kInfF;
            if (rng() % 100 == 0) last = std::numeric_limits<float>::quiet_NaN();
            // The mass is worked back from the m/z, so base peak and monoisotopic peak coincide
            // and both tests can find the peptide.
            list.push_back(peptide(charge, mz * charge - charge * kProtonMass, mz, first, last, float(rng() % 3)));
        }
        PrecursorMatcher m = prepared(list);
        // The search must follow the window in force when it runs, even if the bins were built
        // with another.
        if (rng() % 8 == 0) rtWindow = rtWindow * 2 + 0.1;  // not the window of the build
        for (int k = 0; k < 300; ++k) {
            double precursor = 500 + double(rng() % 1200) / 100 - 3;
            // From 5% of the run length before its start to 5% after its end.
            float time = float(double(rng() % 100000) / 100000 * runLength * 1.1 - runLength * 0.05);
            if (!m.peptides.empty() && rng() % 2) {
                const PersistentPeptide& p = m.peptides[rng() % m.peptides.size()];
                // Up to 0.099 above the monoisotopic m/z, which for charge 5 falls on both sides
                // of its upper bound of 0.05.
                precursor = monoMz(p) + double(rng() % 100) / 1000;
                const double times[] = {double(p.firstRetentionTime) - rtWindow, double(p.lastRetentionTime) + rtWindow,
                                        double(p.firstRetentionTime), double(p.lastRetentionTime)};
                time = float(times[rng() % 4]);
                if (rng() % 2) time = std::nextafter(time, rng() % 2 ? kInfF : -kInfF);
            }
            if (rng() % 100 == 0) time = rng() % 2 ? std::numeric_limits<float>::quiet_NaN() : kInfF;
            SCOPED_TRACE(time);
            m.findCandidates(spectrum(precursor, time));
            ASSERT_EQ(m.candidates, reference::findCandidates(m.peptides, m.mzLookup, precursor, time));
        }
    }
}

}  // namespace
