#pragma once
// Reading Thermo RAW files through the vendor component.

#include <cstdint>
#include <memory>

#include "spectra/ScanSpectrum.h"

struct SpectrumFileReader;
struct RawFileAccess;

// Creates the RAW state of a reader and tries to create the component;
// `rawAvailable` says whether that worked. Never null.
std::unique_ptr<RawFileAccess> createRawAccess();
// Delivers the next scan of the open RAW file (a path opens a new one).
bool readRawSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record);
// Current scan against last scan, in percent; -1 when no RAW file is open.
std::int32_t rawProgressPercent(const RawFileAccess& raw);
