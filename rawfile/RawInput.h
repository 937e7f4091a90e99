#pragma once
// A RAW input: the component created for it, the file open in it and what
// the reading carries from scan to scan.

#include <cstdint>
#include <vector>

#include "base/RunLog.h"
#include "rawfile/RawComponent.h"
#include "rawfile/ScanFilter.h"

struct RawInput {
    RawComponent rawComponent;        // every operation set when rawAvailable, else empty
    bool rawAvailable = false;        // the component could be created
    bool rawOpen = false;             // a RAW file is open in the component
    std::int32_t rawLastScan = 0;     // highest scan number of the open file
    std::int32_t rawCurrentScan = 0;  // number of the scan being read (0 while opening)
    // Reused from scan to scan so that reading allocates nothing once warm.
    ScanFilterInfo filter;
    std::vector<double> massValues;
    RunLog* log = &defaultRunLog();   // where the reading's messages go
    bool callFailed = false;          // the last read stopped on a failure

    RawInput() = default;
    // Closes a file still open in the component.
    ~RawInput();
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;
};
