#pragma once
// Isotope distributions of peptides: exact ones from an elemental composition,
// and the averagine table that the finder compares observed peaks with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "spectra/ScanSpectrum.h"  // kProtonMass

// Mass difference of 13C and 12C; the spacing of the first isotope peaks.
inline constexpr double kCarbon13Step = 1.0033548378;

struct Composition {
    std::int32_t c = 0, h = 0, n = 0, o = 0, s = 0;
};

// One isotope peak: the isotopes of the same nominal mass merged.
struct IsotopePeak {
    double offset = 0;     // its mean mass minus the monoisotopic mass, Da
    double abundance = 0;  // fraction of all molecules
};

double monoisotopicMass(const Composition& formula);

// The first `peaks` isotope peaks of `formula` (fewer only for an empty formula).
std::vector<IsotopePeak> isotopeDistribution(const Composition& formula, std::size_t peaks);

// Elemental composition of a peptide (residues in one-letter code, plus water);
// letters that are no amino acid count as nothing.
Composition peptideComposition(const char* sequence);

// The averagine distribution every kStep daltons from 0 to kMaxMass. Each
// entry holds kIsotopes peaks with the tallest scaled to 1; `length` is the
// number of leading peaks down to 1 % of the tallest past it. Variants 1 and
// 2 hold the same with exactly kVariantSulfur[v - 1] sulfur atoms (the rest
// averagine without sulfur), for peptides without or with several cysteines
// and methionines, whose third peak averagine misjudges most.
struct AveragineTable {
    static constexpr double kStep = 10.0;
    static constexpr double kMaxMass = 20000.0;
    static constexpr std::size_t kIsotopes = 32;
    static constexpr int kSulfurVariants = 2;
    static constexpr std::int32_t kVariantSulfur[kSulfurVariants] = {0, 2};
    struct Entry {
        float relative[kIsotopes];
        float offset[kIsotopes];
        std::int32_t length;
        std::int32_t apex;  // index of the tallest peak
    };
    AveragineTable();
    ~AveragineTable();
    AveragineTable(const AveragineTable&) = delete;
    AveragineTable& operator=(const AveragineTable&) = delete;

    // The entry nearest to the neutral monoisotopic mass `mass` (clamped to
    // the table); variant 0 is averagine. Entries are made on first use.
    const Entry& at(double mass, int variant = 0) const {
        const std::vector<Entry>& t = tables[variant];
        double i = mass / kStep + 0.5;
        if (!(i > 0)) i = 0;  // NaN too
        const double last = double(t.size() - 1);
        std::size_t k = i < last ? std::size_t(i) : t.size() - 1;
        if (k >= built[variant]) grow(variant, k);
        return t[k];
    }
    std::size_t size() const { return tables[0].size(); }

  private:
    struct Growth;
    void grow(int variant, std::size_t upTo) const;
    mutable std::vector<Entry> tables[kSulfurVariants + 1];
    mutable std::size_t built[kSulfurVariants + 1] = {};
    mutable std::unique_ptr<Growth> growth[kSulfurVariants + 1];
};

// The one table of the process, built on first use.
const AveragineTable& averagineTable();
