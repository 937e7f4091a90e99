#pragma once
// The search keys through which a spectrum finds its candidate peptides.

#include <cstdint>

// One peptide as the exact m/z test reads it, in the order of `peptides`.
struct ExactKey {
    double basePeakMz = 0;
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    std::int32_t charge = 0;
};

// One peptide as the wide m/z test reads it: the open window
// (lowEdge, highEdge) around its monoisotopic m/z, in the order of
// `peptides`. A NaN lowEdge: the peptide takes no part in the wide test.
struct WideEdges {
    double lowEdge = 0;   // monoisotopic m/z - 0.05
    double highEdge = 0;  // monoisotopic m/z + W(charge)
};

// One peptide in a retention-time bin: the m/z key that its bin is sorted
// by (base peak m/z or lowEdge) and its index into `peptides`.
struct BinnedKey {
    double mz = 0;
    std::int32_t index = 0;
};

// One peptide as the duplicate test reads it, in the order of `peptides`:
// its (M+H)+ as the digits that "%.2f" prints (sign in the low bit), or
// kNoMassKey where only the printed texts tell.
struct DuplicateKey {
    std::uint64_t mass = 0;
    float apexIntensity = 0;
    std::int32_t charge = 0;
};
inline constexpr std::uint64_t kNoMassKey = ~std::uint64_t(0);
