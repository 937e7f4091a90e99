#include "rawfile/RawReader.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "rawfile/RawComponent.h"
#include "rawfile/RawInput.h"
#include "rawfile/ScanFilter.h"

namespace {

constexpr std::string_view kIonInjectionLabel = "Ion Injection Time (ms):";
constexpr std::string_view kConversionALabel = "Conversion Parameter A:";
constexpr std::string_view kConversionBLabel = "Conversion Parameter B:";
constexpr const char* kCallFailed = "Error - RAW component operation %s failed with code %d at scan %d.\n";

// The scan is the one being read; 0 while a file is being opened. The line
// is the documented console line; the log marks the run failed.
void reportFailure(RawInput& raw, const RawCallStatus& failure, std::int32_t scan) {
    char line[160];
    std::snprintf(line, sizeof line, kCallFailed, failure.operation, int(failure.code), int(scan));
    std::fputs(line, stdout);
    raw.log->fail();
    raw.callFailed = true;
}

// Closes the open file; the file counts as closed whatever the component says.
RawCallStatus closeRaw(RawInput& raw) {
    raw.rawOpen = false;
    if (std::int32_t code = raw.rawComponent.closeFile(); code < 0) return {"closeFile", code};
    return {};
}

// Ends the reading after a failed call: its message line, the file closed, the
// run marked failed, the record cleared.
bool stopReading(RawInput& raw, const RawCallStatus& failure, ScanSpectrum& record) {
    reportFailure(raw, failure, raw.rawCurrentScan);
    if (raw.rawOpen) {
        RawCallStatus closing = closeRaw(raw);
        if (closing.failed()) reportFailure(raw, closing, raw.rawCurrentScan);
    }
    record.clear();
    return false;
}

// The end of the input: the file is closed and nothing is delivered.
bool endOfInput(RawInput& raw, ScanSpectrum& record) {
    RawCallStatus closing = closeRaw(raw);
    if (closing.failed()) reportFailure(raw, closing, raw.rawCurrentScan);
    record.clear();
    return false;
}

// Opens `path` and makes its first scan the current one. False when nothing
// is open afterwards.
bool openRaw(RawInput& raw, const char* path, ScanSpectrum& record) {
    if (raw.rawOpen) {
        if (RawCallStatus closing = closeRaw(raw); closing.failed()) return stopReading(raw, closing, record);
    }
    const RawComponent& c = raw.rawComponent;
    raw.rawCurrentScan = 0;
    raw.rawLastScan = 0;
    std::int32_t status = -1;
    if (std::int32_t code = c.openFile(path, status); code < 0) return stopReading(raw, {"openFile", code}, record);
    if (status != 0) {
        // Not a file the component opens: the run has no data and must not
        // end as a success.
        raw.log->error(path, std::string("The RAW component cannot open ") + path + " (status " +
                                 std::to_string(status) + ").");
        raw.callFailed = true;
        return false;
    }
    raw.rawOpen = true;
    if (std::int32_t code = c.selectController(0, 1); code < 0)
        return stopReading(raw, {"selectController", code}, record);
    std::int32_t lastScan = 0;
    if (std::int32_t code = c.getLastScanNumber(lastScan); code < 0)
        return stopReading(raw, {"getLastScanNumber", code}, record);
    raw.rawLastScan = lastScan;
    raw.rawCurrentScan = 1;
    if (lastScan < 1) return endOfInput(raw, record);
    return true;
}

// Reads a trailer as a number; the value stays 0 when the label has none.
RawCallStatus trailerNumber(const RawComponent& c, std::int32_t scan, std::string_view label, double& number) {
    RawTrailerValue value;
    if (std::int32_t code = c.getTrailerValue(scan, label, value); code < 0) return {"getTrailerValue", code};
    number = trailerAsDouble(value);
    return {};
}

std::int32_t msLevelOf(ScanKind kind) {
    switch (kind) {
    case ScanKind::MS1:
        return 1;
    case ScanKind::MS2:
        return 2;
    case ScanKind::MS3:
        return 3;
    default:
        return 0;
    }
}

}  // namespace

RawInput::~RawInput() {
    if (!rawAvailable || !rawOpen) return;
    RawCallStatus closing = closeRaw(*this);
    if (closing.failed()) reportFailure(*this, closing, rawCurrentScan);
}

std::unique_ptr<RawInput> createRawInput() {
    auto raw = std::make_unique<RawInput>();
    raw->rawAvailable = createRawComponent(raw->rawComponent);
    return raw;
}

bool isSinglyCharged(std::span<const double> massList, std::int32_t pairCount, double precursorMz) {
    double limit = precursorMz + 20;
    for (std::int32_t i = 0; i < pairCount; ++i)
        if (massList[2 * std::size_t(i)] >= limit) return false;
    return true;
}

namespace {

bool readRawScan(RawInput& raw, const char* path, const KindFilter& kinds, ScanSpectrum& record) {
    record.clear();
    if (!raw.rawAvailable) return false;
    const RawComponent& c = raw.rawComponent;

    if (path) {
        if (!openRaw(raw, path, record)) return false;
    } else {
        // Nothing open (never opened, ended, failed to open, or stopped by a
        // failure): the component is not asked anything.
        if (!raw.rawOpen) return false;
        if (raw.rawCurrentScan >= raw.rawLastScan) return endOfInput(raw, record);
        ++raw.rawCurrentScan;
    }

    // Skip to the next scan of a wanted kind.
    ScanFilterInfo& filter = raw.filter;
    filter.precursorMz = 0;
    for (;;) {
        if (RawCallStatus s = parseScanFilter(c, raw.rawCurrentScan, filter); s.failed())
            return stopReading(raw, s, record);
        if (kinds.empty() || kindWanted(kinds, filter.kind)) break;
        if (raw.rawCurrentScan >= raw.rawLastScan) return endOfInput(raw, record);
        ++raw.rawCurrentScan;
    }

    const std::int32_t scan = raw.rawCurrentScan;
    double ionInjectionTime = 0, conversionA = 0, conversionB = 0;
    RawCallStatus s = trailerNumber(c, scan, kIonInjectionLabel, ionInjectionTime);
    if (!s.failed()) s = trailerNumber(c, scan, kConversionALabel, conversionA);
    if (!s.failed()) s = trailerNumber(c, scan, kConversionBLabel, conversionB);
    if (s.failed()) return stopReading(raw, s, record);
    RawScanHeader header;
    if (std::int32_t code = c.getScanHeaderValues(scan, header); code < 0)
        return stopReading(raw, {"getScanHeaderValues", code}, record);
    double retentionTime = 0;
    if (std::int32_t code = c.getRetentionTime(scan, retentionTime); code < 0)
        return stopReading(raw, {"getRetentionTime", code}, record);
    raw.massValues.clear();
    std::int32_t pairCount = 0;
    if (std::int32_t code = c.getMassList(raw.rawCurrentScan, raw.massValues, pairCount); code < 0)
        return stopReading(raw, {"getMassList", code}, record);
    // The component's pair count is believed only as far as the values it
    // handed back reach.
    std::size_t pairsHeld = raw.massValues.size() / 2;
    std::int32_t pairs = pairCount < 0 ? 0 : pairCount;
    if (std::size_t(pairs) > pairsHeld) pairs = std::int32_t(pairsHeld);

    const ScanKind kind = filter.kind;
    const double p = filter.precursorMz;
    if (kind == ScanKind::MS2 || kind == ScanKind::MS3) {
        if (filter.charge > 0) {
            double z = filter.charge;
            double m = filter.monoMz > 0 ? filter.monoMz : p;
            record.addChargeState(filter.charge, m * z - (z - 1) * kProtonMass);
        } else if (isSinglyCharged(raw.massValues, pairs, p)) {
            record.addChargeState(1, p);
        } else {
            record.addChargeState(2, 2 * p - kProtonMass);
            record.addChargeState(3, 3 * p - 2.01455298);
        }
    }

    record.setFilterLine(filter.filterText);
    record.startScan = raw.rawCurrentScan;
    record.endScan = raw.rawCurrentScan;
    record.retentionTime = float(retentionTime);
    record.basePeakIntensity = float(header.basePeakIntensity);
    record.scanKind = kind;
    record.basePeakMz = header.basePeakMz;
    record.conversionA = conversionA;
    record.conversionB = conversionB;
    record.totalIonCurrent = header.totalIonCurrent;
    record.ionInjectionTime = float(ionInjectionTime);
    if (kind == ScanKind::MS2 || kind == ScanKind::MS3 || kind == ScanKind::SRM) record.precursorMz = p;
    record.msLevel = msLevelOf(kind);

    record.peaks.reserve(std::size_t(pairs));
    for (std::int32_t i = 0; i < pairs; ++i) {
        std::size_t at = 2 * std::size_t(i);
        record.addPeak(raw.massValues[at], float(raw.massValues[at + 1]));
    }
    return true;
}

}  // namespace

ReadResult readRaw(RawInput& raw, const char* path, const KindFilter& kinds, ScanSpectrum& record) {
    raw.callFailed = false;
    if (readRawScan(raw, path, kinds, record)) return ReadResult::spectrum;
    record.clear();
    return raw.callFailed ? ReadResult::readError : ReadResult::end;
}

std::int32_t rawProgress(const RawInput& raw) {
    if (!raw.rawOpen || raw.rawLastScan <= 0) return -1;
    return std::int32_t(double(raw.rawCurrentScan) / double(raw.rawLastScan) * 100.0);
}
