#pragma once
// The mzXML and mzData arm of SpectrumFileReader::readSpectrum.

#include "base/ReadResult.h"
#include "spectra/ScanSpectrum.h"
#include "front/SpectrumFileReader.h"

// Opens the run (a gzip file through an inflated temporary copy), builds its
// offset table and reads what the file declares about its extent. On
// failure "ERROR: Failure reading input file <path>" on standard error and
// one message naming the reason.
OpenResult openXmlInput(SpectrumFileReader& reader, const char* path);
// With a path, opens the run as openXmlInput; then delivers the next scan
// whose kind the reader's filter holds. Every scan is accounted for through
// the reader's log: a scan passed over (no usable scan number, a start tag
// too long, cut short by the end of the file, more peaks than a spectrum may
// hold) gives one message and counts as not read; after the last scan, a run
// without its end tag or with fewer scans than its scanCount (mzData: count)
// or its index lists gives one message, counts the missing scans and the
// result `damaged`; a failed read gives `readError`.
ReadResult readXmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record);
// Closes the open run, if any, and releases its table.
void closeXmlState(SpectrumFileReader& reader);
