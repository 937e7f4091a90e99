#pragma once
// The search keys through which a spectrum finds its candidate peptides.

#include <cstdint>

// One peptide as the exact m/z test reads it; its retention times are in
// its CandidateInfo, read only when the m/z passes.
struct ExactKey {
    double basePeakMz = 0;
    std::int32_t index = 0;  // into `peptides`
};

// One peptide as the wide m/z test reads it: the open window
// (lowEdge, highEdge) around its monoisotopic m/z.
struct WideKey {
    double lowEdge = 0;   // monoisotopic m/z - 0.05
    double highEdge = 0;  // monoisotopic m/z + W(charge)
    std::int32_t index = 0;  // into `peptides`
};

// What the retention-time test, the duplicate test and the charge states
// read of a peptide, in the order of `peptides`, apart from the large
// records: its (M+H)+ as the digits that "%.2f" prints (sign in the low
// bit), or kNoMassKey where only the printed texts tell.
struct CandidateInfo {
    std::uint64_t massKey = 0;
    double monoMass = 0;
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    float apexIntensity = 0;
    float apexRetentionTime = 0;
    float intensitySum = 0;
    std::int32_t charge = 0;
};
inline constexpr std::uint64_t kNoMassKey = ~std::uint64_t(0);
