#include "mzml/MzmlBranch.h"

#include "mzml/MzmlReader.h"
#include "spectra/SpectrumFileReader.h"

bool readMzmlSpectrum(SpectrumFileReader&, const char*, ScanSpectrum& record) {
    record.clear();
    return false;
}

std::int32_t mzmlProgressPercent(const MzmlReader&) { return -1; }
