/*
 * Turns an mzXML or mzData run into a sequence of ScanSpectrum records, one per call. A call with
 * a path drops the reader's former run, opens the new one and stores the run, its offset table and
 * last scan number in the reader; a call without a path goes on from that state. nextWantedScan
 * then walks the table by its `next` index, reads each header, applies the kind filter and fills
 * the record. Since the place is kept in the SpectrumFileReader, a call with a path must come
 * first.
 */
#include "xmlrun/XmlBranch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "assign/PrecursorMatcher.h"
#include "spectra/RunStatus.h"
#include "spectra/SpectrumFileReader.h"
#include "xmlrun/XmlPeaks.h"
#include "xmlrun/XmlRun.h"
#include "xmlrun/XmlScanHeader.h"

namespace {

constexpr const char* kOpenFailure = "ERROR: Failure reading input file ";
constexpr const char* kNoMemory = "Cannot allocate memory\n";

ScanKind kindOfLevel(std::int32_t msLevel) {
    switch (msLevel) {
    case 1: return ScanKind::MS1;
    case 2: return ScanKind::MS2;
    case 3: return ScanKind::MS3;
    default: return ScanKind::NotSet;
    }
}

// The match is exact and case-sensitive: "HCD" gives HCD, while "hcd" gives NotSet.
ActivationMethod activationOf(const char* text) {
    if (std::strlen(text) < 2) return ActivationMethod::NotSet;
    if (std::strcmp(text, "CID") == 0) return ActivationMethod::CID;
    if (std::strcmp(text, "ECD") == 0) return ActivationMethod::ECD;
    if (std::strcmp(text, "ETD") == 0) return ActivationMethod::ETD;
    if (std::strcmp(text, "PQD") == 0) return ActivationMethod::PQD;
    if (std::strcmp(text, "HCD") == 0) return ActivationMethod::HCD;
    return ActivationMethod::NotSet;
}

// Tells of a failed read once per run: readFailureTold stays set, so later calls on the same run
// return at the first test.
void tellReadFailure(XmlRunReader& run) {
    if (!run.readFailed || run.readFailureTold) return;
    run.readFailureTold = true;
    std::fprintf(stderr, "%s%s\n", kOpenFailure, run.path.c_str());
    noteRunFailure();
}

// Replaces a table read from the file's index, one of whose entries led to
// no scan start tag, by one built by scanning; the walk goes on at the
// entry's scan number.
void rescan(SpectrumFileReader& reader, std::int32_t from) {
    std::unique_ptr<ScanOffsetTable> table = scanForOffsets(*reader.xmlRun);
    // Finds the first entry whose number is not below `from`: with entries 1, 2, 5, 9 and `from` 4
    // or 5, `next` becomes 2. Scans with lower numbers are not visited again.
    auto it = std::lower_bound(table->entries.begin(), table->entries.end(), from,
                               [](const ScanOffsetEntry& e, std::int32_t v) { return e.scanNumber < v; });
    table->next = std::size_t(it - table->entries.begin());
    // Must come before the move below, which empties `table`.
    reader.xmlLastScan = lastScanNumber(*table);
    reader.xmlIndex = std::move(table);
}

bool nextWantedScan(SpectrumFileReader& reader, ScanSpectrum& record) {
    XmlRunReader& run = *reader.xmlRun;
    XmlScanHeader header;
    PeakArray peaks;
    while (reader.xmlIndex->next < reader.xmlIndex->entries.size()) {
        // Bound anew on each pass, because rescan replaces the table and would leave an older
        // reference dangling.
        ScanOffsetTable& table = *reader.xmlIndex;
        // Copied and stepped past before the header is read, so that each `continue` below moves
        // on to the next entry.
        ScanOffsetEntry entry = table.entries[table.next++];
        reader.xmlCurrent = entry.scanNumber;
        readScanHeader(run, entry.offset, header);
        if (header.scanNumber == -1) {
            if (table.fromIndex) rescan(reader, entry.scanNumber);
            continue;
        }
        // Scan number 0 would read as the end of the input.
        if (header.scanNumber <= 0) continue;
        ScanKind kind = kindOfLevel(header.msLevel);
        if (!reader.kindFilter.empty() && !kindWanted(reader.kindFilter, kind)) continue;

        record.scanKind = kind;
        record.msLevel = header.msLevel;
        record.startScan = header.scanNumber;
        record.endScan = header.scanNumber;
        record.retentionTime = float(header.retentionTime);
        record.activation = activationOf(header.activationMethod);
        if (header.msLevel > 1) {
            record.precursorMz = header.precursorMz;
            record.precursorIntensity = float(header.precursorIntensity);
            // A width around the precursor m/z: the window's centre is not given.
            if (header.windowWideness > 0) record.isolationLower = record.isolationUpper = header.windowWideness / 2;
        }
        if (header.precursorCharge > 0) {
            double z = header.precursorCharge;
            // Converts m/z at charge z to the mass with a single proton: m/z 500 at charge 2 gives
            // 1000 minus one proton mass, about 998.993.
            record.addChargeState(header.precursorCharge, header.precursorMz * z - (z - 1) * kProtonMass);
        }
        if (header.peaksCount > 0 && readPeaks(run, entry.offset, peaks)) {
            // Takes the smaller of decoded pairs and declared peaks: 120 pairs with a peaksCount
            // of 100 keep 100, and 80 pairs keep 80.
            std::size_t n = std::min(peaks.pairs, std::size_t(header.peaksCount));
            record.peaks.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                record.peaks[i].mz = peaks.values[2 * i];
                record.peaks[i].intensity = float(peaks.values[2 * i + 1]);
            }
        }
        tellReadFailure(run);
        return true;
    }
    tellReadFailure(run);
    return false;
}

}  // namespace

bool readXmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record) {
    record.clear();
    try {
        if (path) {
            closeXmlState(reader);
            std::unique_ptr<XmlRunReader> run(openXmlRun(path));
            if (!run) {
                std::fprintf(stderr, "%s%s\n", kOpenFailure, path);
                noteRunFailure();
                return false;
            }
            std::int32_t last = 0;
            std::int64_t indexOffset = readIndexOffset(*run);
            std::unique_ptr<ScanOffsetTable> table(readScanOffsets(*run, indexOffset, last));
            // Without a table the run is still kept, with an empty one: the walk below then ends
            // at once and the call returns false.
            if (!table) {
                table = std::make_unique<ScanOffsetTable>();
                last = 0;
            }
            reader.xmlRun = std::move(run);
            reader.xmlIndex = std::move(table);
            reader.xmlLastScan = last;
            reader.xmlCurrent = 0;
        } else if (!reader.xmlRun || !reader.xmlIndex) {
            return false;
        }
        if (nextWantedScan(reader, record)) return true;
    } catch (const std::bad_alloc&) {
        std::fputs(kNoMemory, stdout);
    }
    // Reached at the end of the run and after a failed allocation, which may have left the record
    // half filled.
    record.clear();
    return false;
}

void closeXmlState(SpectrumFileReader& reader) {
    closeXmlRun(reader.xmlRun.release());
    reader.xmlIndex.reset();
    reader.xmlLastScan = 0;
    reader.xmlCurrent = 0;
}
