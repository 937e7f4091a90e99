// libFuzzer target: a whole mzML document (plain or gzip) from memory through
// the spectrum reader. The first byte picks the kind filter so that both the
// decoding path and the index-driven skipping path are exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mzml/MzmlReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<ScanKind> filter;
    switch (data[0] % 3) {
    case 1: filter.push_back(ScanKind::MS2); break;
    case 2: filter.push_back(ScanKind::MS1); break;
    default: break;
    }
    MzmlInput reader;
    if (!openMzmlMemory(reader, data + 1, size - 1, "fuzz.mzML")) return 0;
    ScanSpectrum record;
    std::size_t guard = 0;
    while (readNextMzmlSpectrum(reader, filter, record) == MzmlReadResult::spectrum) {
        if (record.startScan == 0) __builtin_trap();  // a delivered spectrum always has a scan number
        if (++guard > size + 16) __builtin_trap();    // every spectrum consumes input
    }
    if (record.startScan != 0) __builtin_trap();
    (void)mzmlReadPercent(reader);
    return 0;
}
