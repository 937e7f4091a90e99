#pragma once
// Opening an mzXML or mzData run and finding the file offsets of its scans.

#include <cstdint>
#include <memory>
#include <string>

#include "xmlrun/XmlInput.h"

// The last (highest) scan number of the table, 0 when it is empty.
std::int32_t lastScanNumber(const ScanOffsetTable& table);
// Offset of scan number n, or -1 when the table holds none.
std::int64_t scanOffset(const ScanOffsetTable& table, std::int32_t n);

// Opens a regular file read-only and tells mzXML (a line holds "<msRun") from
// mzData ("<mzData"); none when the path cannot be opened or neither root tag
// shows within the first 5002 lines of two or more characters.
std::unique_ptr<XmlInput> openXmlRun(const char* path);
// As openXmlRun; a gzip file is first inflated into an unlinked temporary
// file (under TMPDIR), so that the scans are read by offset as in a plain
// file with bounded memory. On failure `reason` says why, for a message.
std::unique_ptr<XmlInput> openXmlRun(const char* path, std::string& reason);
// Reads what the file says about its extent: declaredScans, closed, and the
// scan the end of the file cuts short. Call once the table is built.
void checkRunExtent(XmlInput& run, const ScanOffsetTable& table);

// Offset of the <index element named by an <indexOffset> tag that begins at
// most 119 bytes before the end of an mzXML file, or -1 (always for mzData,
// which is scanned).
std::int64_t readIndexOffset(XmlInput& run);

// Builds the table from the index at `indexOffset` when that is not negative
// and the index can be trusted: it yields at least one entry, every offset
// lies inside the file, and its first, middle and last entries lead to scan
// start tags. Otherwise the file is scanned for "<scan" ("<spectrum") start
// tags. Sets `lastScan`. None (after "Cannot allocate memory") when memory
// runs out.
std::unique_ptr<ScanOffsetTable> readScanOffsets(XmlInput& run, std::int64_t indexOffset, std::int32_t& lastScan);
// The table built by scanning the whole file for scan start tags.
std::unique_ptr<ScanOffsetTable> scanForOffsets(XmlInput& run);
