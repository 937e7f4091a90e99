#include "rawfile/RawReader.h"

#include "rawfile/RawFileAccess.h"
#include "spectra/SpectrumFileReader.h"

std::unique_ptr<RawFileAccess> createRawAccess() { return std::make_unique<RawFileAccess>(); }

bool readRawSpectrum(SpectrumFileReader&, const char*, ScanSpectrum&) { return false; }

std::int32_t rawProgressPercent(const RawFileAccess& raw) {
    if (!raw.rawOpen || raw.rawLastScan <= 0) return -1;
    return std::int32_t(double(raw.rawCurrentScan) / double(raw.rawLastScan) * 100.0);
}
