#pragma once
// What the isotope finder's fits share: the weighting of peaks in joint fits
// and their non-negative least-squares solver.

#include <cstddef>
#include <cstdint>
#include <vector>

// Leading isotope peaks a fit may take as missing.
inline constexpr std::int32_t kMaxLead = 2;
// Less than this part of the detection level left of a peak counts as nothing.
inline constexpr double kLeftFloor = 0.5;
// The joint fit weighs a peak of height h by 1 / (kRelativeSpread h)^2 +
// (kDetectionSpread detection)^2: the model and the intensities err by a part
// of the height, faint peaks by a part of the detection level.
inline constexpr double kRelativeSpread = 0.12;
inline constexpr double kDetectionSpread = 0.5;
// A distribution stays where leaving it out of the joint fit of those it
// shares peaks with raises the weighted squared residual by at least this.
inline constexpr double kMinEvidence = 12.0;
// Steps of a model's links past its last peak that the joint fit gives it.
inline constexpr std::int32_t kTailSteps = 3;
// Sweeps of the non-negative solver at most.
inline constexpr int kSweeps = 60;

// Non-negative least squares by coordinate descent on the normal equations
// `g` (k x k, row-major) and `b`, starting from `s`; `skip` is held at 0.
// Stops where no value moves by more than `tolerance` of the largest.
// Returns the weighted squared residual less the constant term.
double solveNonNegative(const std::vector<double>& g, const std::vector<double>& b, std::size_t k,
                        std::size_t skip, std::vector<double>& s, double tolerance = 1e-9);
