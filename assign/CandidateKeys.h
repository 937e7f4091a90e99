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
// (lowEdge, highEdge) around its monoisotopic m/z.
struct WideKey {
    double lowEdge = 0;   // monoisotopic m/z - 0.05
    double highEdge = 0;  // monoisotopic m/z + W(charge)
    float firstRetentionTime = 0;
    float lastRetentionTime = 0;
    std::int32_t index = 0;  // into `peptides`
};
