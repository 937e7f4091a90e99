#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "assign/PersistenceWalk.h"
#include "assign/PrecursorMatcher.h"
#include "assign/ReferenceModel.h"
#include "assign/TestFiles.h"

namespace {

template <class T>
bool sameBits(T a, T b) {
    if constexpr (sizeof(T) == 8)
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    else
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

void expectSamePeptides(const std::vector<PersistentPeptide>& got, const std::vector<PersistentPeptide>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("peptide " + std::to_string(i));
        const PersistentPeptide& a = got[i];
        const PersistentPeptide& b = want[i];
        EXPECT_EQ(a.label, b.label);
        EXPECT_EQ(a.firstScan, b.firstScan);
        EXPECT_EQ(a.lastScan, b.lastScan);
        EXPECT_EQ(a.scanCount, b.scanCount);
        EXPECT_EQ(a.charge, b.charge);
        EXPECT_TRUE(sameBits(a.monoMass, b.monoMass));
        EXPECT_TRUE(sameBits(a.basePeakMz, b.basePeakMz));
        EXPECT_TRUE(sameBits(a.apexIntensity, b.apexIntensity));
        EXPECT_TRUE(sameBits(a.intensitySum, b.intensitySum));
        EXPECT_TRUE(sameBits(a.apexRetentionTime, b.apexRetentionTime));
        EXPECT_TRUE(sameBits(a.firstRetentionTime, b.firstRetentionTime));
        EXPECT_TRUE(sameBits(a.lastRetentionTime, b.lastRetentionTime));
        EXPECT_TRUE(sameBits(a.score, b.score));
        EXPECT_EQ(a.annotation, b.annotation);
        EXPECT_EQ(a.apexScan, b.apexScan);
        EXPECT_TRUE(sameBits(a.firstMass, b.firstMass));
        EXPECT_TRUE(sameBits(a.lastMass, b.lastMass));
        EXPECT_TRUE(sameBits(a.meanMass, b.meanMass));
        EXPECT_TRUE(sameBits(a.firstIntensity, b.firstIntensity));
        EXPECT_TRUE(sameBits(a.lastIntensity, b.lastIntensity));
        ASSERT_EQ(a.profile.size(), b.profile.size());
        for (std::size_t k = 0; k < a.profile.size(); ++k) {
            EXPECT_EQ(a.profile[k].scanNumber, b.profile[k].scanNumber);
            EXPECT_TRUE(sameBits(a.profile[k].intensity, b.profile[k].intensity));
        }
    }
}

void expectSameHits(const PrecursorMatcher& got, const PrecursorMatcher& want) {
    ASSERT_EQ(got.scans.size(), want.scans.size());
    for (std::size_t i = 0; i < want.scans.size(); ++i) {
        SCOPED_TRACE("scan " + std::to_string(i));
        const std::vector<IsotopeHit>& a = got.scans[i].hits;
        const std::vector<IsotopeHit>& b = want.scans[i].hits;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].charge, b[k].charge);
            EXPECT_TRUE(sameBits(a[k].monoMass, b[k].monoMass));
            EXPECT_TRUE(sameBits(a[k].intensity, b[k].intensity));
            EXPECT_EQ(a[k].annotation.bits, b[k].annotation.bits);
        }
    }
}

// Runs the fast and the straightforward finder on copies of `m` and expects
// identical peptides, removed peptides, remaining hits and report lines.
void expectLikeReference(const PrecursorMatcher& m) {
    PrecursorMatcher fast = m;
    PrecursorMatcher slow = m;
    std::string printed;
    {
        StdoutCapture capture;
        fast.findPersistentPeptides();
        printed = capture.text();
    }
    std::string report = reference::findPersistentPeptides(slow);
    EXPECT_EQ(printed, report);
    {
        SCOPED_TRACE("peptides");
        expectSamePeptides(fast.peptides, slow.peptides);
    }
    {
        SCOPED_TRACE("removed peptides");
        expectSamePeptides(fast.removedPeptides, slow.removedPeptides);
    }
    expectSameHits(fast, slow);
}

struct HitSpec {
    int charge;
    double mass;
    float intensity = 1;
};

// Scans numbered 1, 2, ... at retention times 1, 2, ... (minutes).
PrecursorMatcher scansOf(const std::vector<std::vector<HitSpec>>& scans) {
    PrecursorMatcher m;
    int number = 1;
    for (const auto& hits : scans) {
        HitScan& s = m.scans.emplace_back();
        s.scanNumber = number;
        s.retentionTime = float(number);
        s.label = std::string("scan").append(std::to_string(number));
        ++number;
        for (const HitSpec& h : hits) {
            IsotopeHit& x = s.hits.emplace_back();
            x.charge = h.charge;
            x.monoMass = h.mass;
            x.basePeakMz = h.mass / 2;
            x.intensity = h.intensity;
            x.score = h.mass / 1000;
            x.annotation = m.addAnnotation(std::string("a").append(std::to_string(number)));
        }
    }
    return m;
}

std::string run(PrecursorMatcher& m) {
    StdoutCapture capture;
    m.findPersistentPeptides();
    return capture.text();
}

TEST(PersistentPeptides, NoScansReportsZeros) {
    PrecursorMatcher m;
    EXPECT_EQ(run(m), "Persistent PIDs: 0\nAfter removing contaminants: 0\nFrom range 600 to 8000: 0\n");
}

TEST(PersistentPeptides, GapsUpToTheLimitAreBridged) {
    const HitSpec p{2, 1000.0};
    const HitSpec other{2, 1500.0};
    struct Row {
        const char* name;
        std::vector<std::vector<HitSpec>> scans;
        double gapLimit, minScans;
        int wantCount;  // scanCount of the one peptide, or 0 for none
    };
    const Row rows[] = {
        {"1 2 4 with defaults", {{p}, {p}, {other}, {p}}, 2, 3, 3},
        {"1 2 5 with defaults", {{p}, {p}, {other}, {other}, {p}}, 2, 3, 0},
        {"gap limit 1 ends at the first miss", {{p}, {p}, {}, {p}}, 1, 3, 0},
        {"gap limit 0 never ends", {{p}, {}, {}, {}, {}, {p}, {}, {p}}, 0, 3, 3},
        {"negative gap limit never ends", {{p}, {}, {}, {}, {p}, {p}}, -1, 3, 3},
        {"fractional gap limit never ends", {{p}, {}, {}, {}, {p}, {p}}, 1.5, 3, 3},
        {"long gap limit", {{p}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {p}, {p}},
         20, 3, 3},
        {"long gap limit reached", {{p}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {p}, {p}},
         19, 3, 0},
        {"last-scan start needs minScans 1", {{other}, {p}}, 2, 1, 1},
        {"another charge never matches", {{p}, {{3, 1000.0}}, {{3, 1000.0}}}, 2, 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PrecursorMatcher m = scansOf(row.scans);
        m.gapLimit = row.gapLimit;
        m.minScans = row.minScans;
        m.minMass = 0;
        expectLikeReference(m);
        run(m);
        std::size_t found = 0;
        for (const PersistentPeptide& x : m.peptides)
            if (x.monoMass == 1000.0) {
                ++found;
                EXPECT_EQ(x.scanCount, row.wantCount);
            }
        EXPECT_EQ(found, row.wantCount ? 1u : 0u);
    }
}

// A hit that an earlier run holds before it is known to be persistent is
// the later run's only if the earlier one fails: run A (1000.000) and run B
// (1000.004) both want h (1000.002) in the second scan; x (1000.008) fits B
// alone, y (1000.001) fits both.
TEST(PersistentPeptides, AHitHeldByAnUndecidedRunGoesToTheNextOnlyIfThatRunFails) {
    const HitSpec a{2, 1000.000}, b{2, 1000.004}, h{2, 1000.002}, x{2, 1000.008}, y{2, 1000.001};
    struct Row {
        const char* name;
        std::vector<std::vector<HitSpec>> scans;
        double wantB;  // scanCount of B's peptide, 0 for none
    };
    const Row rows[] = {
        {"A fails: B takes h and x", {{a, b}, {h}, {x}}, 3},
        {"A persists with y: h stays A's, B misses", {{a, b}, {h}, {y, x}}, 0},
        {"both end at the empty scan", {{a, b}, {h}, {}, {x}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PrecursorMatcher m = scansOf(row.scans);
        m.gapLimit = 1;
        m.minMass = 0;
        expectLikeReference(m);
        run(m);
        double found = 0;
        for (const PersistentPeptide& p : m.peptides)
            if (p.firstMass == b.mass) found = p.scanCount;
        EXPECT_EQ(found, row.wantB);
    }
}

TEST(PersistentPeptides, MassWithinPpmIsStrictAndTheFirstListedHitIsTaken) {
    const double ref = 1000.0;
    const double atLimit = 1000.005;
    const double inside = std::nextafter(atLimit, ref);
    const double tolerance = std::fabs(ref - atLimit) / ref * 1e6;  // atLimit lies exactly this far off

    for (double mass : {atLimit, inside}) {
        SCOPED_TRACE(mass);
        PrecursorMatcher m = scansOf({{{2, ref}}, {{2, mass}}, {{2, mass}}});
        m.persistPpm = tolerance;
        m.minScans = 2;
        m.minMass = 0;
        expectLikeReference(m);
        run(m);
        ASSERT_EQ(m.peptides.size(), 1u);
        // At the limit the run from scan 1 ends empty and the two later hits form their own.
        EXPECT_EQ(m.peptides[0].firstScan, mass == atLimit ? 2 : 1);
        EXPECT_EQ(m.peptides[0].scanCount, mass == atLimit ? 2 : 3);
    }

    // Two matches in one scan: the first listed is taken, though farther off.
    PrecursorMatcher two = scansOf({{{2, ref}}, {{2, inside}, {2, ref}}, {{2, ref}}});
    two.persistPpm = tolerance;
    two.minMass = 0;
    run(two);
    ASSERT_EQ(two.peptides.size(), 1u);
    EXPECT_EQ(two.peptides[0].profile.size(), 3u);
    ASSERT_EQ(two.scans[1].hits.size(), 1u);
    EXPECT_EQ(two.scans[1].hits[0].monoMass, ref);
}

TEST(PersistentPeptides, UnusualMassesFollowTheSameTest) {
    // A negative reference passes every mass of its charge (the error is
    // negative); -0 passes every non-zero one (m / -0 is -inf); +0 none;
    // subnormal masses one unit in the last place apart lie about 1000 ppm apart.
    const double tiny = 5e-321;
    const std::vector<std::vector<std::vector<HitSpec>>> cases = {
        {{{1, -5.0}}, {{1, 900.0}}, {{1, -7.0}}},
        {{{1, -0.0}}, {{1, 900.0}}, {{1, 1e-300}}},
        {{{1, 0.0}}, {{1, 900.0}}, {{1, 0.0}}},
        {{{1, tiny}}, {{1, std::nextafter(tiny, 1.0)}}, {{1, tiny}}},
    };
    for (double gap : {2.0, 0.0}) {
        for (const auto& scans : cases) {
            PrecursorMatcher m = scansOf(scans);
            m.gapLimit = gap;
            m.persistPpm = 1500;
            m.minMass = -1e300;
            expectLikeReference(m);
            m.persistPpm = 500;
            expectLikeReference(m);
        }
    }
}

TEST(PersistentPeptides, RecordSummarisesTheObservations) {
    // Intensities 2, 5, 5, 1: the apex is the first 5 (earliest on ties).
    PrecursorMatcher m = scansOf({{{3, 1000.0, 2}}, {{3, 1000.001, 5}}, {{3, 1000.002, 5}}, {{3, 1000.003, 1}}});
    m.minMass = 0;
    EXPECT_EQ(run(m), "Persistent PIDs: 1\nAfter removing contaminants: 1\nFrom range 0 to 8000: 1\n");
    ASSERT_EQ(m.peptides.size(), 1u);
    const PersistentPeptide& p = m.peptides[0];
    EXPECT_EQ(p.label, "scan1");
    EXPECT_EQ(p.annotation, "a2");
    EXPECT_EQ(p.firstScan, 1);
    EXPECT_EQ(p.lastScan, 4);
    EXPECT_EQ(p.apexScan, 2);
    EXPECT_EQ(p.scanCount, 4);
    EXPECT_EQ(p.charge, 3);
    EXPECT_EQ(p.monoMass, 1000.001);
    EXPECT_EQ(p.basePeakMz, 1000.001 / 2);
    EXPECT_EQ(p.score, 1000.001 / 1000);
    EXPECT_EQ(p.apexIntensity, 5.0f);
    EXPECT_EQ(p.intensitySum, 13.0f);
    EXPECT_EQ(p.apexRetentionTime, 2.0f);
    EXPECT_EQ(p.firstRetentionTime, 1.0f);
    EXPECT_EQ(p.lastRetentionTime, 4.0f);
    EXPECT_EQ(p.firstMass, 1000.0);
    EXPECT_EQ(p.lastMass, 1000.003);
    EXPECT_EQ(p.meanMass, (((1000.0 + 1000.001) + 1000.002) + 1000.003) / 4);
    EXPECT_EQ(p.firstIntensity, 2.0f);
    EXPECT_EQ(p.lastIntensity, 1.0f);
    ASSERT_EQ(p.profile.size(), 4u);
    EXPECT_EQ(p.profile[3].scanNumber, 4);
    EXPECT_EQ(p.profile[3].intensity, 1.0f);
    for (const HitScan& s : m.scans) EXPECT_TRUE(s.hits.empty());

    // No intensity above 0: the first observation is the apex, apexIntensity 0.
    PrecursorMatcher dark = scansOf({{{1, 700.0, 0}}, {{1, 700.0, -1}}, {{1, 700.0, 0}}});
    run(dark);
    ASSERT_EQ(dark.peptides.size(), 1u);
    EXPECT_EQ(dark.peptides[0].apexScan, 1);
    EXPECT_EQ(dark.peptides[0].apexIntensity, 0.0f);
    EXPECT_EQ(dark.peptides[0].intensitySum, -1.0f);
}

TEST(PersistentPeptides, ContaminantsAndTheMassRangeAreSetAside) {
    // Four peptides: lasting 3 minutes, 2 minutes (= contaminantTime), apex
    // mass 599.9 below the range (mean mass 600.1 within it), apex at exactly
    // maxMass.
    PrecursorMatcher m = scansOf({{{1, 1000}, {2, 1000}, {3, 600.2}, {4, 8000}},
                                  {{1, 1000}, {2, 1000}, {3, 599.9, 5}, {4, 8000}},
                                  {{1, 1000}, {2, 1000}, {3, 600.2}, {4, 8000}},
                                  {{1, 1000}}});
    m.contaminantTime = 2;
    m.persistPpm = 1000;
    EXPECT_EQ(run(m), "Persistent PIDs: 4\nAfter removing contaminants: 3\nFrom range 600 to 8000: 2\n");
    ASSERT_EQ(m.peptides.size(), 2u);
    EXPECT_EQ(m.peptides[0].charge, 2);
    EXPECT_EQ(m.peptides[1].charge, 4);
    ASSERT_EQ(m.removedPeptides.size(), 2u);
    EXPECT_EQ(m.removedPeptides[0].charge, 1);  // contaminants first
    EXPECT_EQ(m.removedPeptides[1].charge, 3);
    EXPECT_NEAR(m.removedPeptides[1].meanMass, 600.1, 1e-9);
    for (const HitScan& s : m.scans) EXPECT_TRUE(s.hits.empty());
}

TEST(PersistentPeptides, ReportPrintsMassesAsAStreamDoes) {
    for (auto [lo, hi, want] : {std::tuple{0.5, 1e6, "From range 0.5 to 1e+06: 0\n"},
                                std::tuple{1234.5678, -3.0, "From range 1234.57 to -3: 0\n"}}) {
        PrecursorMatcher m;
        m.minMass = lo;
        m.maxMass = hi;
        std::string printed = run(m);
        EXPECT_EQ(printed.substr(printed.find("From")), want);
    }
}

// Random scans full of boundary cases: masses exactly persistPpm apart and one
// ulp off, equal intensities, zero, negative and NaN masses, gaps of every
// length, and runs long enough for the linear search of crowded scans.
PrecursorMatcher randomScans(std::mt19937_64& rng) {
    PrecursorMatcher m;
    const double tolerances[] = {5, 10, 0.5, 1e7, 0, -1, std::numeric_limits<double>::quiet_NaN(), 1500, 1e-300};
    m.persistPpm = rng() % 3 ? 5 : tolerances[rng() % std::size(tolerances)];
    const double gaps[] = {2, 1, 3, 0, -1, 1.5, 16, 17, 40, std::numeric_limits<double>::quiet_NaN()};
    m.gapLimit = gaps[rng() % std::size(gaps)];
    const double minimum[] = {3, 1, 2, 4, 0.5, 1.5, 6, -2};
    m.minScans = minimum[rng() % std::size(minimum)];
    m.contaminantTime = double(rng() % 40) / 2;
    m.minMass = rng() % 2 ? 600 : -1e9;
    m.maxMass = rng() % 3 ? 8000 : 1100;

    std::vector<double> masses;
    for (int i = 0; i < 4; ++i) {
        double ref = 600 + double(rng() % 5000) / 7;
        double tol = std::isfinite(m.persistPpm) && m.persistPpm > 0 && m.persistPpm < 1e6 ? m.persistPpm : 5;
        double edge = ref * (1 + tol * 1e-6);
        // Walk to the largest mass still inside, then take it, the first
        // outside and, where it exists, one exactly at the limit.
        while (std::fabs(ref - edge) / ref * 1e6 < tol) edge = std::nextafter(edge, 1e9);
        while (!(std::fabs(ref - edge) / ref * 1e6 < tol)) edge = std::nextafter(edge, 0.0);
        masses.insert(masses.end(), {ref, edge, std::nextafter(edge, 1e9), ref - (edge - ref),
                                     std::nextafter(ref - (edge - ref), 0.0), ref + (edge - ref) / 2});
    }
    // Subnormal masses: one unit in the last place apart is about 1000 ppm.
    const double tiny = 5e-321;
    masses.insert(masses.end(), {0.0, -0.0, -1000.0, -1000.004, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 1e300, tiny, std::nextafter(tiny, 1.0)});
    const int charges[] = {1, 2, 2, 3, 3, 0, -1};
    // Now and then charges at the edges of the index's charge table, and
    // scans with more distinct charges than it handles at once.
    const int edgeCharges[] = {127, 128, -128, -129, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 1};
    const bool edgy = rng() % 8 == 0;
    const float intensities[] = {1, 1, 2, 3, 0, -1, 1e30f, 7.5f};

    int scanCount = int(rng() % 45);
    bool crowded = rng() % 6 == 0;
    for (int j = 0; j < scanCount; ++j) {
        HitScan& s = m.scans.emplace_back();
        s.scanNumber = int(rng() % 3) == 0 ? 7 : j + 1;
        s.retentionTime = float(rng() % 100) / 4;
        s.label = std::string("L").append(std::to_string(rng() % 5));
        int hits = int(rng() % (crowded ? 60 : 9));
        if (rng() % 5 == 0) hits = 0;
        for (int k = 0; k < hits; ++k) {
            IsotopeHit& h = s.hits.emplace_back();
            h.charge = charges[rng() % (crowded ? 2 : std::size(charges))];
            if (edgy) h.charge = rng() % 2 ? edgeCharges[rng() % std::size(edgeCharges)] : int(rng() % 90) - 10;
            h.monoMass = masses[rng() % (crowded ? 8 : masses.size())];
            h.basePeakMz = double(rng() % 1000);
            h.intensity = intensities[rng() % std::size(intensities)];
            h.score = double(rng() % 100) / 100;
            h.annotation = m.addAnnotation(std::string(rng() % 3, 'z'));
        }
    }
    return m;
}

// Scans that list a charge's hits far from mass order (reversed, or
// shuffled in blocks) must be indexed as well as nearly ordered ones.
TEST(PersistentPeptides, HitsFarFromMassOrderAreFollowed) {
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE("pattern " + std::to_string(pattern));
        PrecursorMatcher m;
        for (int j = 0; j < 4; ++j) {
            HitScan& s = m.scans.emplace_back();
            s.scanNumber = j + 1;
            s.retentionTime = float(j);
            for (int k = 0; k < 300; ++k) {
                int place = pattern == 0 ? 299 - k : pattern == 1 ? (k % 10) * 30 + k / 10 : (k * 7 + j * 13) % 300;
                if (j == 2 && k % 3 == 0) continue;  // gaps
                IsotopeHit& h = s.hits.emplace_back();
                h.charge = 2 + k % 2;
                h.monoMass = 700 + place * 0.5 + j * 1e-4;
                h.intensity = float(k % 5);
            }
        }
        expectLikeReference(m);
    }
}

// Crowded scans as a finder writes them: masses in clusters and gaps, wide
// and narrow, so that a scan's index by mass has empty cells, cells of one
// mass and cells of many, and windows at its ends.
TEST(PersistentPeptides, CrowdedScansOfSpreadMassesGiveTheReferenceResult) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        PrecursorMatcher m;
        m.gapLimit = double(1 + rng() % 3);
        std::vector<double> peptides;
        for (int i = 0; i < 120; ++i) {
            double mass = 600 + double(rng() % 7000000) / 1000;
            if (rng() % 4 == 0 && !peptides.empty()) mass = peptides.back() * (1 + double(rng() % 9) * 1e-6);
            peptides.push_back(mass);
        }
        for (int j = 0; j < 30; ++j) {
            HitScan& s = m.scans.emplace_back();
            s.scanNumber = j + 1;
            s.retentionTime = float(j);
            for (double mass : peptides) {
                if (rng() % 5 == 0) continue;
                IsotopeHit& h = s.hits.emplace_back();
                h.charge = 1 + int(rng() % 3);
                h.monoMass = mass * (1 + (double(rng() % 2001) - 1000) * 4e-9);
                h.basePeakMz = mass / h.charge;
                h.intensity = float(rng() % 100);
            }
        }
        expectLikeReference(m);
        if (HasFailure()) break;
    }
}

TEST(PersistentPeptides, RandomScansGiveTheReferenceResult) {
    for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        expectLikeReference(randomScans(rng));
        if (HasFailure()) break;
    }
}

// The scans as a QV results file; numbers spelled to read back as they are.
std::string qvText(const PrecursorMatcher& m) {
    std::string text;
    char line[512];
    for (const HitScan& s : m.scans) {
        std::snprintf(line, sizeof line, "S\t%d\t%.9g\t%s\n", s.scanNumber, double(s.retentionTime), s.label.c_str());
        text += line;
        for (const IsotopeHit& h : s.hits) {
            std::string annotation(m.annotationOf(h));
            std::snprintf(line, sizeof line, "P\t%.17g\t%d\t%.9g\t%.17g\t%.4f-%.4f\t0\t%s\t%.17g\n", h.monoMass,
                          h.charge, double(h.intensity), h.basePeakMz, h.basePeakMz, h.basePeakMz + 1,
                          annotation.empty() ? "_" : annotation.c_str(), h.score);
            text += line;
        }
    }
    return text;
}

// The walk during the read finds what the straightforward walk after the
// read finds, and leaves the same hits, for every gap limit (those it does
// not serve are walked after the read as before).
TEST(PersistentPeptides, WalkDuringTheReadGivesTheReferenceResult) {
    for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        PrecursorMatcher options = randomScans(rng);
        ScratchFile file(qvText(options));
        PrecursorMatcher fast, slow, dropping;
        for (PrecursorMatcher* m : {&fast, &slow, &dropping}) {
            m->persistPpm = options.persistPpm;
            m->gapLimit = options.gapLimit;
            m->minScans = options.minScans;
            m->contaminantTime = options.contaminantTime;
            m->minMass = options.minMass;
            m->maxMass = options.maxMass;
        }
        fast.findWhileReading = dropping.findWhileReading = true;
        dropping.keepUntakenHits = false;
        std::string printed, droppingPrinted;
        {
            StdoutCapture capture;
            ASSERT_EQ(fast.readResultsFile(file.c_str()), slow.readResultsFile(file.c_str()));
            EXPECT_EQ(fast.hitsRead, slow.hitsRead);
            fast.findPersistentPeptides();
            printed = capture.text();
        }
        {
            StdoutCapture capture;
            dropping.readResultsFile(file.c_str());
            dropping.findPersistentPeptides();
            droppingPrinted = capture.text();
        }
        EXPECT_EQ(printed, reference::findPersistentPeptides(slow));
        expectSamePeptides(fast.peptides, slow.peptides);
        expectSamePeptides(fast.removedPeptides, slow.removedPeptides);
        expectSameHits(fast, slow);
        for (const HitScan& s : fast.scans) EXPECT_EQ(s.hits.capacity(), s.hits.size());
        // Where the walk runs during the read, the hits it leaves may go.
        EXPECT_EQ(droppingPrinted, printed);
        expectSamePeptides(dropping.peptides, slow.peptides);
        expectSamePeptides(dropping.removedPeptides, slow.removedPeptides);
        std::size_t left = 0, kept = 0;
        for (const HitScan& s : slow.scans) left += s.hits.size();
        for (const HitScan& s : dropping.scans) kept += s.hits.size();
        EXPECT_EQ(kept + dropping.hitsDropped, left);
        if (persistence::walksScanByScan(dropping)) {
            EXPECT_EQ(kept, 0u);
        }
        if (HasFailure()) break;
    }
}

}  // namespace
