/*
 * Computes isotope distributions by adding a molecule's atoms one at a time to a probability array
 * indexed by nominal mass shift. One path does this for an exact formula, which can come from a
 * peptide sequence. The other fills a shared table of averagine models by mass, in variants that
 * differ in how their sulfur is counted. Table entries are built in ascending mass order from a
 * growth state kept per variant, so each entry depends on the ones before it having been made.
 */
#include "finder/IsotopeModel.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

struct Isotope {
    std::int32_t shift;  // nominal mass above the lightest isotope
    double mass;
    double abundance;
};

// Natural abundances and masses (IUPAC 2009 abundances, AME masses).
constexpr Isotope kCarbon[] = {{0, 12.0, 0.9893}, {1, 13.0033548378, 0.0107}};
constexpr Isotope kHydrogen[] = {{0, 1.00782503207, 0.999885}, {1, 2.0141017778, 0.000115}};
constexpr Isotope kNitrogen[] = {{0, 14.0030740048, 0.99636}, {1, 15.0001088982, 0.00364}};
constexpr Isotope kOxygen[] = {{0, 15.99491461956, 0.99757}, {1, 16.99913170, 0.00038}, {2, 17.9991610, 0.00205}};
// Shift 3 is absent, so an array index is not a shift. The lightest isotope has to stay first,
// because monoisotopicMass() reads element [0].
constexpr Isotope kSulfur[] = {
    {0, 31.97207100, 0.9499}, {1, 32.97145876, 0.0075}, {2, 33.96786690, 0.0425}, {4, 35.96708076, 0.0001}};

// A distribution under construction: per nominal shift the probability and
// the probability-weighted mass, so that merged peaks keep their mean mass.
struct Working {
    // pm[k] / p[k] is the mean mass at shift k, defined only where p[k] is above zero.
    std::vector<double> p, pm;
    // Starts as a molecule without atoms: certain to have shift 0, with mass 0. n must be at least
    // 1.
    explicit Working(std::size_t n) : p(n, 0.0), pm(n, 0.0) { p[0] = 1.0; }
    // Convolves the distribution with the element once per atom. Two carbons give p[0] = 0.9893 *
    // 0.9893 = 0.9787 and p[1] = 2 * 0.9893 * 0.0107 = 0.0212. Shifts of n and above are dropped;
    // the kept ones stay exact, since an atom never lowers the shift, but their sum can fall below
    // 1.
    template <std::size_t N>
    void addAtoms(const Isotope (&element)[N], std::int32_t count) {
        std::size_t n = p.size();
        std::vector<double> q(n), qm(n);
        for (std::int32_t a = 0; a < count; ++a) {
            std::fill(q.begin(), q.end(), 0.0);
            std::fill(qm.begin(), qm.end(), 0.0);
            for (const Isotope& iso : element) {
                for (std::size_t k = std::size_t(iso.shift); k < n; ++k) {
                    double w = p[k - std::size_t(iso.shift)];
                    if (w == 0) continue;
                    q[k] += w * iso.abundance;
                    // The new atom adds its mass to the mean mass pm / w; multiplied by the
                    // probability w * abundance, this becomes the sum here.
                    qm[k] += (pm[k - std::size_t(iso.shift)] + w * iso.mass) * iso.abundance;
                }
            }
            p.swap(q);
            pm.swap(qm);
        }
    }
    void addFormula(const Composition& f) {
        addAtoms(kCarbon, f.c);
        addAtoms(kHydrogen, f.h);
        addAtoms(kNitrogen, f.n);
        addAtoms(kOxygen, f.o);
        addAtoms(kSulfur, f.s);
    }
};

// Averagine: the mean amino-acid residue of protein databases, per 111.1254 Da.
constexpr double kAveragineUnit = 111.1254;
// In the order C, H, N, O, S, which averagineFormula() relies on.
constexpr double kAveragine[5] = {4.9384, 7.7583, 1.3577, 1.4773, 0.0417};

Composition averagineFormula(double mass) {
    double units = mass / kAveragineUnit;
    auto count = [&](int i) { return std::int32_t(std::lround(units * kAveragine[i])); };
    return {count(0), count(1), count(2), count(3), count(4)};
}

}  // namespace

double monoisotopicMass(const Composition& f) {
    return f.c * kCarbon[0].mass + f.h * kHydrogen[0].mass + f.n * kNitrogen[0].mass + f.o * kOxygen[0].mass +
           f.s * kSulfur[0].mass;
}

std::vector<IsotopePeak> isotopeDistribution(const Composition& formula, std::size_t peaks) {
    std::vector<IsotopePeak> out;
    // Working writes p[0], so a request for no peaks has to return before it is built.
    if (peaks == 0) return out;
    Working w(peaks);
    w.addFormula(formula);
    double mono = monoisotopicMass(formula);
    out.resize(peaks);
    for (std::size_t k = 0; k < peaks; ++k) {
        out[k].abundance = w.p[k];
        // An isotope peak too rare to be computed sits a 13C step further.
        out[k].offset = w.p[k] > 0 ? w.pm[k] / w.p[k] - mono : double(k) * kCarbon13Step;
    }
    return out;
}

Composition peptideComposition(const char* sequence) {
    // C, H, N, O, S of each residue (amino acid minus water).
    struct Residue {
        char code;
        Composition f;
    };
    static constexpr Residue kResidues[] = {
        {'A', {3, 5, 1, 1, 0}},   {'R', {6, 12, 4, 1, 0}}, {'N', {4, 6, 2, 2, 0}},  {'D', {4, 5, 1, 3, 0}},
        {'C', {3, 5, 1, 1, 1}},   {'E', {5, 7, 1, 3, 0}},  {'Q', {5, 8, 2, 2, 0}},  {'G', {2, 3, 1, 1, 0}},
        {'H', {6, 7, 3, 1, 0}},   {'I', {6, 11, 1, 1, 0}}, {'L', {6, 11, 1, 1, 0}}, {'K', {6, 12, 2, 1, 0}},
        {'M', {5, 9, 1, 1, 1}},   {'F', {9, 9, 1, 1, 0}},  {'P', {5, 7, 1, 1, 0}},  {'S', {3, 5, 1, 2, 0}},
        {'T', {4, 7, 1, 2, 0}},   {'W', {11, 10, 2, 1, 0}}, {'Y', {9, 9, 1, 2, 0}}, {'V', {5, 9, 1, 1, 0}},
    };
    // Starts with the water that the residues lack, so an empty sequence gives H2O and "GG" gives
    // C4 H8 N2 O3. Characters without a table row add nothing.
    Composition f{0, 2, 0, 1, 0};
    for (const char* p = sequence; *p; ++p) {
        for (const Residue& r : kResidues) {
            if (r.code != *p) continue;
            f.c += r.f.c;
            f.h += r.f.h;
            f.n += r.f.n;
            f.o += r.f.o;
            f.s += r.f.s;
        }
    }
    return f;
}

namespace {

// Scales the tallest peak to 1 and stores mass offsets from the shift 0 peak. p needs at least one
// value above zero, as it is divided by the largest.
void fillEntry(AveragineTable::Entry& entry, const std::vector<double>& p, const std::vector<double>& pm) {
    constexpr std::size_t kIsotopes = AveragineTable::kIsotopes;
    double top = 0;
    std::size_t apex = 0;
    for (std::size_t k = 0; k < kIsotopes; ++k) {
        if (p[k] > top) {
            top = p[k];
            apex = k;
        }
    }
    double mono = p[0] > 0 ? pm[0] / p[0] : 0;
    std::size_t length = 1;
    for (std::size_t k = 0; k < kIsotopes; ++k) {
        entry.relative[k] = float(p[k] / top);
        entry.offset[k] = float(p[k] > 0 ? pm[k] / p[k] - mono : double(k) * kCarbon13Step);
        // The length reaches the last peak of at least 1% of the tallest, and at least to the
        // apex. Weaker peaks in between stay included: 1, 0.5, 0.008, 0.02, 0.001 gives length 4.
        if (k <= apex || p[k] >= 0.01 * top) length = k + 1;
    }
    entry.length = std::int32_t(length);
    entry.apex = std::int32_t(apex);
}

}  // namespace

// The growing state of one variant: its distribution so far, the atoms in it.
struct AveragineTable::Growth {
    Working w{AveragineTable::kIsotopes};
    // Must match the atoms in w, because grow() adds only the difference to it.
    Composition have;
};

AveragineTable::AveragineTable() {
    std::size_t n = std::size_t(kMaxMass / kStep) + 1;
    for (int v = 0; v <= kSulfurVariants; ++v) {
        // Sized in full here; grow() then fills entries in place, so pointers to them stay valid.
        tables[v].resize(n);
        growth[v] = std::make_unique<Growth>();
    }
}

// Defined here because destroying the unique_ptr members needs the complete Growth type.
AveragineTable::~AveragineTable() = default;

// Entries are made in mass order, each adding the few atoms by which it
// outgrows the one before, so the whole table costs about as much as one
// large molecule; they are made when first asked for.
void AveragineTable::grow(int variant, std::size_t upTo) const {
    // upTo must lie inside the table and not below built[variant]: the count is set to upTo + 1 at
    // the end, and a lowered count would refill entries from a state that has outgrown them.
    Growth& g = *growth[variant];
    // -1 lets averagine decide the sulfur count; 0 or more fixes it, so 0 means a variant without
    // sulfur.
    const std::int32_t sulfurAtoms = variant == 0 ? -1 : kVariantSulfur[variant - 1];
    for (std::size_t e = built[variant]; e <= upTo; ++e) {
        double mass = double(e) * kStep;
        // Leaves room for the fixed sulfur, so that the whole molecule lands near the entry's
        // mass: with two atoms at 1000 Da, the other elements are taken from 936.06 Da. Entries
        // lighter than their sulfur use 0.
        if (sulfurAtoms >= 0) mass = std::max(0.0, mass - sulfurAtoms * kSulfur[0].mass);
        Composition want = averagineFormula(mass);
        if (sulfurAtoms >= 0) want.s = 0;  // added to a copy below
        // Atoms can be added to a distribution but not removed, hence the clamp here and the
        // larger count kept in have.
        g.w.addAtoms(kCarbon, std::max(0, want.c - g.have.c));
        g.w.addAtoms(kHydrogen, std::max(0, want.h - g.have.h));
        g.w.addAtoms(kNitrogen, std::max(0, want.n - g.have.n));
        g.w.addAtoms(kOxygen, std::max(0, want.o - g.have.o));
        g.w.addAtoms(kSulfur, std::max(0, want.s - g.have.s));
        g.have.c = std::max(g.have.c, want.c);
        g.have.h = std::max(g.have.h, want.h);
        g.have.n = std::max(g.have.n, want.n);
        g.have.o = std::max(g.have.o, want.o);
        g.have.s = std::max(g.have.s, want.s);
        if (sulfurAtoms > 0) {
            // The sulfur goes into a copy, as adding it to g.w would carry it into each later
            // entry and pile it up.
            Working withSulfur = g.w;
            withSulfur.addAtoms(kSulfur, sulfurAtoms);
            fillEntry(tables[variant][e], withSulfur.p, withSulfur.pm);
        } else {
            fillEntry(tables[variant][e], g.w.p, g.w.pm);
        }
    }
    built[variant] = upTo + 1;
}

const AveragineTable& averagineTable() {
    // Constructed once, on the first call, and shared by all callers, so entries already grown are
    // reused.
    static const AveragineTable table;
    return table;
}
