// The index and scan parse, then the whole walk of the reading branch, on
// any file. The first byte picks the kind and the window size, so that
// window boundaries fall everywhere.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzFile.h"
#include "front/SpectrumFileReader.h"
#include "xmlrun/XmlPeaks.h"
#include "xmlrun/XmlRun.h"
#include "xmlrun/XmlScanHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const bool mzData = control & 1;
    const std::string& path = fuzzPath(mzData ? ".mzData" : ".mzXML");
    if (!writeFuzzFile(path, data + 1, size - 1)) return 0;

    std::unique_ptr<XmlInput> run(openXmlRun(path.c_str()));
    if (run) {
        // The upper seven bits give windows of 1 to 890 bytes in steps of 7; a control byte of 5
        // gives 1 + 2 * 7 = 15.
        run->windowBytes = 1 + (control >> 1) * 7;
        std::int64_t index = readIndexOffset(*run);
        // Only the upper bound is checked; a zero or negative index offset is passed on to
        // readScanOffsets, which must still return a table.
        if (index >= run->fileSize) std::abort();
        std::int32_t last = 0;
        std::unique_ptr<ScanOffsetTable> table(readScanOffsets(*run, index, last));
        if (!table) std::abort();
        for (std::size_t i = 0; i < table->entries.size(); ++i) {
            const ScanOffsetEntry& e = table->entries[i];
            if (e.scanNumber <= 0 || e.offset <= 0 || e.offset >= run->fileSize) std::abort();
            // Scan numbers may repeat but must not fall.
            if (i && table->entries[i - 1].scanNumber > e.scanNumber) std::abort();
        }
        if (last != lastScanNumber(*table)) std::abort();
    }

    // The reading branch runs even when openXmlRun gave no run, so the reader also meets files
    // that the direct open rejects.
    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS2);
    ScanSpectrum s;
    SpectrumFileFormat format = mzData ? SpectrumFileFormat::mzData : SpectrumFileFormat::mzXML;
    bool got = reader.readSpectrum(path.c_str(), s, format);
    // The cap stops a reader that never ends. Stopped that way, s still holds a spectrum, and the
    // check after the loop aborts on its scan number.
    for (int n = 0; got && n < 100000; ++n) {
        if (s.startScan <= 0) std::abort();
        got = reader.readSpectrum(nullptr, s, format);
    }
    if (s.startScan != 0) std::abort();
    return 0;
}
