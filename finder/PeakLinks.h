#pragma once
// The isotope links of one charge: every peak joined to the peak one isotope
// step above it.

#include <cstddef>
#include <cstdint>

// Mass steps between neighbouring isotope peaks of peptides: about 1.0030 Da,
// down to 0.995 where 34S makes much of a peak (sulfur-rich peptides), never
// above the 13C step. A link takes the peak nearest to the usual step within
// that range (widened by the tolerance).
inline constexpr double kLinkStep = 1.0030;
inline constexpr double kLowStep = 0.9950;
inline constexpr double kHighStep = 1.0036;
// The step between two peaks carries the errors of both: its tolerance is
// this many times the tolerance of one peak.
inline constexpr double kStepSpread = 1.5;

// Links the `n` peaks `mz` (ascending, finite) for the charges `minCharge`
// to `maxCharge` (1 to kMaxLinkCharge) with the tolerance `ppm` of one peak.
// For charge z, peak i is linked to the peak k > i within
// [x + kLowStep/z - t, x + kHighStep/z + t] (x = mz[i], t the step's
// tolerance at x) nearest to x + kLinkStep/z, the higher one on a tie;
// a lower end that rounding puts below that of a peak before is raised to
// it, as a pointer moving up the peaks would. The links of charge z are at
// slot = (z - minCharge) * n: up[slot + i] = k, or -1 where the range holds
// no peak; down[slot + k] = the tallest of the peaks linked to k, the first
// on a tie, or -1. `height` holds the peaks' intensities. Where `linked` is
// given, linked[slot + 0 .. linkedCount[z - minCharge] - 1] lists the peaks
// that have a link of charge z, ascending.
inline constexpr std::int32_t kMaxLinkCharge = 20;
void linkIsotopeSteps(const double* mz, const double* height, std::size_t n, std::int32_t minCharge,
                      std::int32_t maxCharge, double ppm, std::int32_t* up, std::int32_t* down,
                      std::int32_t* linked = nullptr, std::size_t* linkedCount = nullptr);
// The same with two charges to a vector (SSE2), which linkIsotopeSteps uses
// on processors without AVX2.
void linkIsotopeStepsSse2(const double* mz, const double* height, std::size_t n, std::int32_t minCharge,
                          std::int32_t maxCharge, double ppm, std::int32_t* up, std::int32_t* down,
                          std::int32_t* linked = nullptr, std::size_t* linkedCount = nullptr);
