#pragma once
// An open mzXML or mzData file and the file offsets of its scans.

#include <cstdint>
#include <vector>

struct XmlRunReader {
    int fd = -1;
};

// offsets[n] is the file offset of scan number n, -1 where there is none.
struct ScanOffsetTable {
    std::vector<std::int64_t> offsets;
};

XmlRunReader* openXmlRun(const char* path);
void closeXmlRun(XmlRunReader* run);
