#include "assign/OutputBatches.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "assign/PrecursorMatcher.h"

namespace {

constexpr std::size_t kBatchLimit = 500;  // a batch is written out when it holds more
// ... or when its spectra hold more peaks than this, so that a file of huge
// spectra cannot make a batch outgrow memory (the bytes written are the same).
constexpr std::size_t kBatchPeakLimit = std::size_t(1) << 22;
// A spare record whose peak array grew beyond this gives the memory back.
constexpr std::size_t kSparePeakCapacity = std::size_t(1) << 20;
constexpr const char* kFileGeneratorLine = "FileGenerator\tTarvex v1.25\n";

// Moves the current spectrum into the batch and gives the reading loop a spare
// record in its place, so that no spectrum is copied and the arrays' capacity
// is reused from batch to batch. The filter text carries over, as it would in
// one record that is cleared and read into again.
void handOver(SpectrumBatch& batch, ScanSpectrum& current, std::vector<ScanSpectrum>& spares) {
    batch.spectra.push_back(std::move(current));
    if (spares.empty()) {
        current = ScanSpectrum();
    } else {
        current = std::move(spares.back());
        spares.pop_back();
    }
    current.filterLine = batch.spectra.back().filterLine;
}

// Empties a batch whose spectra have been written, keeping its records as spares.
void recycle(SpectrumBatch& batch, std::vector<ScanSpectrum>& spares) {
    for (ScanSpectrum& s : batch.spectra) {
        if (s.peaks.capacity() > kSparePeakCapacity) std::vector<PeakPoint>().swap(s.peaks);
        spares.push_back(std::move(s));
    }
    batch.clear();
}

void addFileGenerator(SpectrumFileHeader& header) {
    for (int i = 0; i < kHeaderLines; ++i) {
        if (header.empty(i)) {
            header.setLine(i, kFileGeneratorLine);
            return;
        }
    }
}

}  // namespace

bool writable(SpectrumFileFormat f) {
    return f == SpectrumFileFormat::ms2 || f == SpectrumFileFormat::bms2 || f == SpectrumFileFormat::cms2 ||
           f == SpectrumFileFormat::mgf || f == SpectrumFileFormat::mzML;
}

void startSide(OutputSide& side, const SpectrumFileHeader& dataHeader, RunLog& log) {
    for (int i = 0; i < kHeaderLines; ++i) side.batch.header.setLine(i, dataHeader.line(i));
    addFileGenerator(side.batch.header);
    if (side.mzml) {
        bool gzip = false;
        isMzmlName(side.target.path.c_str(), gzip);
        if (!createMzml(*side.mzml, side.target.writePath.c_str(), gzip)) mzmlFailed(side, log);
    } else if (side.writer.writeSpectrumFile(side.target.writePath.c_str(), side.batch, side.format) !=
               WriteResult::written) {
        side.failed = true;
    }
}

void mzmlFailed(OutputSide& side, RunLog& log) {
    side.failed = true;
    const std::string& name = side.target.path;
    const int err = side.mzml->errorNumber;
    log.error(name, "Cannot write file " + name + ": " +
                        (err == ESPIPE ? std::string("mzML output needs a regular file, as its spectrum count and "
                                                     "checksum are written when it is complete")
                                       : std::string(std::strerror(err))) +
                        ".");
}

void flushSide(OutputSide& side, std::vector<ScanSpectrum>& spares, RunLog& log) {
    if (side.mzml && !side.failed) {
        // The writer may keep the records for a while (giving back older ones):
        // what it has put in the text counts as written.
        (void)appendMzmlSpectra(*side.mzml, side.batch.spectra);
        side.written = std::int64_t(side.mzml->spectra);
        if (side.mzml->errorNumber) mzmlFailed(side, log);
    } else if (!side.failed && side.batch.spectrumCount() > 0) {
        if (side.writer.appendSpectraAs(side.target.writePath.c_str(), side.batch, side.format) ==
            WriteResult::written)
            side.written += side.batch.spectrumCount();
        else
            side.failed = true;
    }
    recycle(side.batch, spares);
    side.batchPeaks = 0;
}

void route(OutputSide& side, ScanSpectrum& current, std::vector<ScanSpectrum>& spares, RunLog& log) {
    side.batchPeaks += current.peaks.size();
    handOver(side.batch, current, spares);
    ++side.routed;
    if (side.batch.spectrumCount() > kBatchLimit || side.batchPeaks > kBatchPeakLimit) flushSide(side, spares, log);
}

bool finishSide(OutputSide& side, RunLog& log) {
    // mzML gets its index and checksum when it is complete.
    if (side.mzml && !side.failed && !finishMzml(*side.mzml)) mzmlFailed(side, log);
    if (side.mzml) side.written = std::int64_t(side.mzml->spectra);
    if (!side.failed) return commitOutput(side.target, side.role, log);
    const std::string& path = side.target.path;
    if (side.target.direct) {
        log.spectraNotWritten(path, side.routed - side.written);
        return false;
    }
    discardOutput(side.target);
    log.error(path, "The " + std::string(side.role) + " " + path +
                        " was not written; a file that was there is left as it was.");
    log.spectraNotWritten(path, side.routed);
    return false;
}

SpectrumFileFormat outputFormatFromName(const char* path) {
    bool gzip = false;
    if (isMzmlName(path, gzip)) return SpectrumFileFormat::mzML;  // .mzML or .mzML.gz, any case
    // The extension is the last non-empty piece between dots and newlines.
    std::string_view name(path);
    std::string_view ext;
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t j = name.find_first_of(".\n", i);
        if (j == std::string_view::npos) j = name.size();
        if (j > i) ext = name.substr(i, j - i);
        i = j + 1;
    }
    struct Spelling {
        const char* lower;
        const char* upper;
        SpectrumFileFormat format;
    };
    static constexpr Spelling kSpellings[] = {
        {"ms1", "MS1", SpectrumFileFormat::ms1},     {"ms2", "MS2", SpectrumFileFormat::ms2},
        {"bms1", "BMS1", SpectrumFileFormat::bms1},  {"bms2", "BMS2", SpectrumFileFormat::bms2},
        {"cms1", "CMS1", SpectrumFileFormat::cms1},  {"cms2", "CMS2", SpectrumFileFormat::cms2},
        {"zs", "ZS", SpectrumFileFormat::zs},        {"uzs", "UZS", SpectrumFileFormat::uzs},
        {"mgf", "MGF", SpectrumFileFormat::mgf},     {"mzXML", "MZXML", SpectrumFileFormat::mzXML},
        {"raw", "RAW", SpectrumFileFormat::raw},
    };
    for (const Spelling& s : kSpellings)
        if (ext == s.lower || ext == s.upper) return s.format;
    return SpectrumFileFormat::unrecognized;
}

