#pragma once
// The header values of one mzXML or mzData scan.

#include <cstdint>
#include <string_view>

#include "xmlrun/XmlInput.h"
#include "xmlrun/XmlPeaksTag.h"

inline constexpr double kLowMzNotSet = 1111000.0;
inline constexpr std::size_t kHeaderTextSize = 32;  // 31 characters and a NUL

struct XmlScanHeader {
    std::int32_t sequenceNumber = -1;  // the scan number again
    std::int32_t scanNumber = -1;      // -1: the offset led to no scan
    std::int32_t msLevel = 0;
    std::int32_t peaksCount = 0;       // 0 for a merged scan that is not its group's representative
    std::int32_t centroided = -1;      // mzXML centroided attribute, -1 when absent
    double totIonCurrent = 0;
    double retentionTime = -1.0;       // seconds
    double basePeakMz = 0;
    double basePeakIntensity = 0;
    double collisionEnergy = 0;
    double lowMz = kLowMzNotSet;
    double highMz = 0;
    std::int32_t precursorScanNum = 0;
    double precursorMz = 0;
    std::int32_t precursorCharge = 0;
    double precursorIntensity = 0;
    double windowWideness = 0;         // isolation window width (mzXML 3), 0 when not given
    char scanType[kHeaderTextSize] = {};
    char activationMethod[kHeaderTextSize] = {};
    std::int32_t mergedScan = 0;
    std::int32_t mergedScanNum = 0;
    std::int32_t mergedStartScanNum = 0;
    std::int32_t mergedEndScanNum = 0;
    std::int64_t filePosition = 0;     // the offset read from
    // mzXML, for reading the peaks without the scan tag again: the offset
    // of the first <peaks> tag among the scan's own children (-1: none),
    // whether the scan tag closes itself, and the values of the first
    // attributes of the scan tag whose names end in "num" and "peaksCount".
    std::int64_t peaksTagOffset = -1;
    PeaksTagSettings peaksTag;  // what that <peaks> tag says
    bool scanTagClosed = false;
    std::int32_t tagScanNumber = 0;
    std::int32_t tagPeaksCount = 0;
};

// Fills `header` from the scan whose start tag is at `offset`. The record is
// reset first; an offset of 0 or less, or one that does not lead to a scan
// start tag of the run's kind, leaves it reset (scanNumber -1).
void readScanHeader(XmlInput& run, std::int64_t offset, XmlScanHeader& header);

// Retention time in seconds. mzXML: `text` is the retentionTime value: an
// ISO 8601 duration "PT[nH][nM][nS]" read whole, a plain number of seconds,
// or otherwise the date-and-time form (local calendar time in seconds since
// 1970). mzData: `text` is a cvParam tag; TimeInMinutes gives its value times
// 60, TimeInSeconds its value, anything else 0.
double parseRetentionTime(XmlKind kind, std::string_view text);
