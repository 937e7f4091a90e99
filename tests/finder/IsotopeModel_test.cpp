#include "finder/IsotopeModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// P(M+1)/P(M) of a formula is exactly the sum over its atoms of the heavy-by-one
// isotope's abundance over the light one's.
double firstRatio(const Composition& f) {
    return f.c * 0.0107 / 0.9893 + f.h * 0.000115 / 0.999885 + f.n * 0.00364 / 0.99636 + f.o * 0.00038 / 0.99757 +
           f.s * 0.0075 / 0.9499;
}

TEST(IsotopeModel, Carbon100IsBinomial) {
    std::vector<IsotopePeak> d = isotopeDistribution({100, 0, 0, 0, 0}, 4);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_NEAR(d[0].abundance, std::pow(0.9893, 100), 1e-12);
    EXPECT_NEAR(d[1].abundance, 100 * 0.0107 * std::pow(0.9893, 99), 1e-12);
    EXPECT_NEAR(d[2].abundance, 4950 * 0.0107 * 0.0107 * std::pow(0.9893, 98), 1e-12);
    EXPECT_NEAR(d[0].offset, 0, 1e-9);
    EXPECT_NEAR(d[1].offset, 1.0033548378, 1e-9);
    EXPECT_NEAR(d[2].offset, 2 * 1.0033548378, 1e-9);
}

TEST(IsotopeModel, PeptideComposition) {
    // PEPTIDE is C34H53N7O15, monoisotopic 799.3600 Da.
    Composition f = peptideComposition("PEPTIDE");
    EXPECT_EQ(f.c, 34);
    EXPECT_EQ(f.h, 53);
    EXPECT_EQ(f.n, 7);
    EXPECT_EQ(f.o, 15);
    EXPECT_EQ(f.s, 0);
    EXPECT_NEAR(monoisotopicMass(f), 799.3600, 5e-4);
    std::vector<IsotopePeak> d = isotopeDistribution(f, 12);
    EXPECT_NEAR(d[1].abundance / d[0].abundance, firstRatio(f), 1e-9);
    double sum = 0;
    for (const IsotopePeak& p : d) sum += p.abundance;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Sulfur's 34S pulls the M+2 peak of a methionine peptide below two 13C steps.
    std::vector<IsotopePeak> m = isotopeDistribution(peptideComposition("MMMMK"), 3);
    EXPECT_LT(m[2].offset, 2 * 1.0033548378 - 0.003);
}

TEST(IsotopeModel, AveragineTable) {
    const AveragineTable& t = averagineTable();
    struct Row {
        double mass;
        std::int32_t apex;
    } rows[] = {{500, 0}, {1000, 0}, {2000, 1}, {3000, 1}, {5000, 3}, {10000, 6}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mass);
        const AveragineTable::Entry& e = t.at(r.mass);
        EXPECT_EQ(e.apex, r.apex);
        EXPECT_FLOAT_EQ(e.relative[e.apex], 1.0f);
        // The first ratio of the rounded averagine formula of this entry.
        double units = std::round(r.mass / AveragineTable::kStep) * AveragineTable::kStep / 111.1254;
        Composition f{std::int32_t(std::lround(units * 4.9384)), std::int32_t(std::lround(units * 7.7583)),
                      std::int32_t(std::lround(units * 1.3577)), std::int32_t(std::lround(units * 1.4773)),
                      std::int32_t(std::lround(units * 0.0417))};
        EXPECT_NEAR(e.relative[1] / e.relative[0], firstRatio(f), 1e-4);
        EXPECT_NEAR(e.offset[1], 1.0033, 0.0006);
        EXPECT_GT(e.length, e.apex + 1);
        EXPECT_GE(e.relative[e.length - 1], 0.01f);
        EXPECT_LT(e.relative[e.length], 0.01f);
    }
    // Out-of-range masses take the ends of the table.
    EXPECT_EQ(&t.at(-5), &t.at(0));
    EXPECT_EQ(&t.at(1e9), &t.at(AveragineTable::kMaxMass));
    EXPECT_EQ(&t.at(1e300), &t.at(AveragineTable::kMaxMass));
    EXPECT_EQ(&t.at(std::nan("")), &t.at(0));
    EXPECT_NE(&t.at(AveragineTable::kMaxMass - 100), &t.at(AveragineTable::kMaxMass));
}

}  // namespace
