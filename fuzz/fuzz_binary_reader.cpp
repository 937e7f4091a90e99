// libFuzzer target for the binary and compressed spectrum reader. The first
// input byte picks the file code (1 to 4) and the layout version (0 to 3);
// the rest is what follows the file header. Every spectrum read is written
// back in the version 3 layout and read again: both reads must agree. The
// spectra are also written as MGF.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flat/BinaryFormat.h"
#include "flat/FlatInput.h"
#include "flat/MgfWriter.h"
#include "base/RunLog.h"
#include "flat/WriteSettings.h"

namespace {

// The readers' messages go nowhere; the failure flag is what is checked.
RunLog& fuzzLog() {
    static RunLog log = [] {
        RunLog l;
        l.channel = std::fopen("/dev/null", "w");
        return l;
    }();
    return log;
}

}  // namespace

namespace {

std::string scratchPath(const char* suffix) {
    return "/tmp/fuzz_binary_reader_" + std::to_string(getpid()) + suffix;
}

bool writeWhole(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Opens the file as the reader front does and reads it to its end.
std::vector<ScanSpectrum> readAll(const std::string& path, std::int64_t size) {
    std::vector<ScanSpectrum> spectra;
    // Kept between inputs so that its read buffer is allocated once.
    static FlatInput reader;
    reader.log = &fuzzLog();
    if (!openFlatInput(reader, path.c_str())) std::abort();
    reader.fileSize = size;
    unsigned char codeAndVersion[8];
    if (!readExact(reader, codeAndVersion, 8)) std::abort();
    std::memcpy(&reader.fileCode, codeAndVersion, 4);
    std::memcpy(&reader.fileVersion, codeAndVersion + 4, 4);
    reader.binary = true;
    reader.compressed = reader.fileCode == 2 || reader.fileCode == 4;
    if (!readExact(reader, reader.header.lines, sizeof reader.header.lines)) std::abort();
    ScanSpectrum record;
    for (;;) {
        record.clear();
        record.scanKind = ScanKind::MS2;
        if (!delivered(readBinarySpectrum(reader, record))) break;
        spectra.push_back(record);
    }
    if (record.startScan != 0 || !record.peaks.empty() || !record.chargeStates.empty()) std::abort();
    if (delivered(readBinarySpectrum(reader, record))) std::abort();  // reading has stopped for good
    return spectra;
}

template <class T>
bool same(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameSpectrum(const ScanSpectrum& a, const ScanSpectrum& b) {
    if (a.startScan != b.startScan || a.endScan != b.endScan || !same(a.precursorMz, b.precursorMz) ||
        !same(a.retentionTime, b.retentionTime) || !same(a.basePeakIntensity, b.basePeakIntensity) ||
        !same(a.basePeakMz, b.basePeakMz) || !same(a.conversionA, b.conversionA) ||
        !same(a.conversionB, b.conversionB) || !same(a.totalIonCurrent, b.totalIonCurrent) ||
        !same(a.ionInjectionTime, b.ionInjectionTime) || a.chargeStates.size() != b.chargeStates.size() ||
        a.extChargeStates.size() != b.extChargeStates.size() || a.peaks.size() != b.peaks.size())
        return false;
    for (std::size_t i = 0; i < a.chargeStates.size(); ++i) {
        const ChargeState& x = a.chargeStates[i];
        const ChargeState& y = b.chargeStates[i];
        if (x.charge != y.charge || !same(x.mass, y.mass)) return false;
    }
    for (std::size_t i = 0; i < a.extChargeStates.size(); ++i) {
        const ExtChargeState& x = a.extChargeStates[i];
        const ExtChargeState& y = b.extChargeStates[i];
        if (x.charge != y.charge || !same(x.mass, y.mass) || !same(x.retentionTime, y.retentionTime) ||
            !same(x.area, y.area))
            return false;
    }
    for (std::size_t i = 0; i < a.peaks.size(); ++i)
        if (!same(a.peaks[i].mz, b.peaks[i].mz) || !same(a.peaks[i].intensity, b.peaks[i].intensity)) return false;
    return true;
}

std::string fileHeader(std::int32_t code, std::int32_t version) {
    std::string bytes(kBinaryFileHeaderSize, '\0');
    std::memcpy(bytes.data(), &code, 4);
    std::memcpy(bytes.data() + 4, &version, 4);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's damage messages would flood the fuzzer's console.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int32_t code = 1 + (data[0] & 3);
    const std::int32_t version = (data[0] >> 2) & 3;
    const bool compressed = code == 2 || code == 4;
    std::string bytes = fileHeader(code, version);
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = scratchPath(".in");
    if (!writeWhole(path, bytes)) std::abort();
    std::vector<ScanSpectrum> spectra = readAll(path, std::int64_t(bytes.size()));

    std::string again = fileHeader(code, kBinaryWriteVersion);
    for (const ScanSpectrum& s : spectra) writeBinarySpectrum(again, s, compressed);
    // Whatever the numbers, MGF blocks of both layouts can be written.
    static WriteSettings mgfSettings;
    std::string mgf;
    for (bool chargeBlocks : {false, true}) {
        mgfSettings.mgfChargeBlocks = chargeBlocks;
        writeMgfHeader(mgf, mgfSettings);
        for (const ScanSpectrum& s : spectra) writeMgfBlocks(mgf, mgfSettings, s);
    }
    const std::string againPath = scratchPath(".again");
    if (!writeWhole(againPath, again)) std::abort();
    fuzzLog().failed = false;
    std::vector<ScanSpectrum> reread = readAll(againPath, std::int64_t(again.size()));
    if (fuzzLog().failed || reread.size() != spectra.size()) std::abort();
    for (std::size_t i = 0; i < spectra.size(); ++i)
        if (!sameSpectrum(spectra[i], reread[i])) std::abort();
    fuzzLog().failed = false;
    return 0;
}
