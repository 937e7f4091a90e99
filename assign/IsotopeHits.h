#pragma once
// The records of the QV results file: one HitScan per scan (S line) with the
// isotope distributions found in it (P lines).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Tokens of the QV results file (scan labels, annotations) hold at most this
// many characters; longer ones are cut.
inline constexpr std::size_t kTokenMax = 255;

// A short text kept in PrecursorMatcher::annotationPool: the offset in the low
// 56 bits, the length (at most kTokenMax) in the top 8. The default refers to
// the empty text.
struct TextRef {
    std::uint64_t bits = 0;

    std::size_t offset() const { return std::size_t(bits & ((std::uint64_t(1) << 56) - 1)); }
    std::size_t length() const { return std::size_t(bits >> 56); }
};

// One isotope distribution of the QV results file (one P line). 40 bytes: a
// results file holds millions of them.
struct IsotopeHit {
    std::int32_t charge = 0;
    float intensity = 0;    // abundance
    double monoMass = 0;    // neutral monoisotopic mass, Da
    double basePeakMz = 0;  // m/z of the tallest isotope peak
    double score = 0;       // carried along, never interpreted
    TextRef annotation;     // carried along, never interpreted
};
static_assert(sizeof(IsotopeHit) == 40, "a results file holds millions of hits");

// One MS1 scan of the QV results file (one S line) with its distributions.
struct HitScan {
    std::vector<IsotopeHit> hits;  // file order
    std::int32_t scanNumber = 0;
    std::string label;             // at most kTokenMax characters
    float retentionTime = 0;       // the file's time unit
};
