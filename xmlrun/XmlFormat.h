#pragma once
// mzXML and mzData as one input format: open a run, read its scans one at a
// time in scan-number order, tell how far the reading is.

#include <cstdint>
#include <memory>

#include "base/ReadResult.h"
#include "base/RunLog.h"
#include "spectra/ScanSpectrum.h"
#include "xmlrun/XmlInput.h"

// Opens the run into `slot` (a gzip file through an inflated temporary copy),
// builds its offset table and reads what the file declares about its extent;
// messages go to `log`. On failure `slot` is empty, and "ERROR: Failure
// reading input file <path>" is on standard error with one message naming the
// reason.
OpenResult openXml(std::unique_ptr<XmlInput>& slot, const char* path, RunLog& log);
// Delivers the next scan whose kind `filter` holds (an empty filter holds
// every kind). Every scan is accounted for through the run's log: a scan
// passed over (no usable scan number, a start tag too long, cut short by the
// end of the file, more peaks than a spectrum may hold) gives one message and
// counts as not read; after the last scan, a run without its end tag or with
// fewer scans than its scanCount (mzData: count) or its index lists gives one
// message, counts the missing scans and the result `damaged`; a failed read
// gives `readError`. After a failure (`stopped`) every read gives `end`.
ReadResult readXml(XmlInput& run, const KindFilter& filter, ScanSpectrum& record);
// Scan being read against the last scan number, in percent; -1 when there is
// no figure (no scans, or the reading stopped).
std::int32_t xmlProgress(const XmlInput& run);
