#pragma once
// Turns a profile scan into centroided peaks.

#include <vector>

#include "spectra/ScanSpectrum.h"

// One peak per local maximum of `profile` (points in m/z order, as profile
// data is stored): its m/z from a Gaussian through the maximum and its two
// neighbours, its intensity the maximum's. `out` is replaced.
void centroidProfile(const std::vector<PeakPoint>& profile, std::vector<PeakPoint>& out);
