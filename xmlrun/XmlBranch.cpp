#include "xmlrun/XmlBranch.h"

#include "spectra/SpectrumFileReader.h"
#include "xmlrun/XmlRun.h"

XmlRunReader* openXmlRun(const char*) { return nullptr; }
void closeXmlRun(XmlRunReader* run) { delete run; }

bool readXmlSpectrum(SpectrumFileReader&, const char*, ScanSpectrum& record) {
    record.clear();
    return false;
}

void closeXmlState(SpectrumFileReader& reader) {
    closeXmlRun(reader.xmlRun.release());
    reader.xmlIndex.reset();
}
