#include "spectra/SpectrumFileReader.h"

#include "mzml/MzmlBranch.h"
#include "mzml/MzmlReader.h"
#include "rawfile/RawFileAccess.h"
#include "rawfile/RawReader.h"
#include "spectra/FlatInput.h"
#include "xmlrun/XmlBranch.h"
#include "xmlrun/XmlRun.h"

SpectrumFileReader::SpectrumFileReader() : raw(createRawAccess()) {}

SpectrumFileReader::~SpectrumFileReader() { closeXmlState(*this); }

bool SpectrumFileReader::rawAvailable() const { return raw->rawAvailable; }

SpectrumFileFormat SpectrumFileReader::detectFormat(const char*) { return SpectrumFileFormat::unrecognized; }

bool SpectrumFileReader::readSpectrum(const char* path, ScanSpectrum& record, SpectrumFileFormat format) {
    fileFormat = format;
    switch (format) {
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData:
        return readXmlSpectrum(*this, path, record);
    case SpectrumFileFormat::mzML:
        return readMzmlSpectrum(*this, path, record);
    case SpectrumFileFormat::raw:
        return raw->rawAvailable && readRawSpectrum(*this, path, record);
    default:
        return false;
    }
}

std::int32_t SpectrumFileReader::progressPercent() const {
    if (xmlRun && xmlLastScan > 0) return std::int32_t(double(xmlCurrent) / double(xmlLastScan) * 100.0);
    if (mzml) return mzmlProgressPercent(*mzml);
    if (raw->rawOpen) return rawProgressPercent(*raw);
    return -1;
}

void SpectrumFileReader::setKindFilter(ScanKind kind) {
    kindFilter.clear();
    kindFilter.push_back(kind);
}

void SpectrumFileReader::writeSpectrumFile(const char*, const SpectrumBatch&, SpectrumFileFormat) {}
void SpectrumFileReader::appendSpectra(const char*, const SpectrumBatch&) {}
void SpectrumFileReader::appendSpectraAs(const char*, const SpectrumBatch&, SpectrumFileFormat) {}
