#pragma once
// The RAW state of a SpectrumFileReader.

#include <cstdint>

struct RawFileAccess {
    bool rawAvailable = false;  // the vendor component could be created
    bool rawOpen = false;       // a RAW file is open
    std::int32_t rawCurrentScan = 0;
    std::int32_t rawLastScan = 0;
};
