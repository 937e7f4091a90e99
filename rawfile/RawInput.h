#pragma once
// The RAW state of a SpectrumFileReader: the component it created and the
// file open in it.

#include <cstdint>
#include <vector>

#include "base/RunLog.h"
#include "rawfile/RawComponent.h"
#include "rawfile/ScanFilter.h"

struct RawFileAccess {
    RawComponent rawComponent;        // every operation set when rawAvailable, else empty
    bool rawAvailable = false;        // the component could be created
    bool rawOpen = false;             // a RAW file is open in the component
    std::int32_t rawLastScan = 0;     // highest scan number of the open file
    std::int32_t rawCurrentScan = 0;  // number of the scan being read (0 while opening)
    // Reused from scan to scan so that reading allocates nothing once warm.
    ScanFilterInfo filter;
    std::vector<double> massValues;
    RunLog* log = &defaultRunLog();   // the reading reader's log
    bool callFailed = false;          // the last read stopped on a failure

    RawFileAccess() = default;
    // Closes a file still open in the component.
    ~RawFileAccess();
    RawFileAccess(const RawFileAccess&) = delete;
    RawFileAccess& operator=(const RawFileAccess&) = delete;
};
