// The matching phase: reads the data file spectrum by spectrum, matches each
// to the persistent peptides, routes it to the Pos or the Neg file and prints
// the run report.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "spectra/RunStatus.h"
#include "spectra/SpectrumFileReader.h"

namespace {

constexpr std::size_t kBatchLimit = 500;  // a batch is written out when it holds more
constexpr int kReportBlock = 1000;        // spectra per row of the report table
constexpr const char* kFileGeneratorLine = "FileGenerator\tTarvex v1.25\n";
constexpr const char* kPosRefused = "Output file format (pos set) not acceptable. Choose a different format.\n";
constexpr const char* kNegRefused = "Output file format (neg set) not acceptable. Choose a different format.\n";

bool writable(SpectrumFileFormat f) {
    return f == SpectrumFileFormat::ms2 || f == SpectrumFileFormat::bms2 || f == SpectrumFileFormat::cms2 ||
           f == SpectrumFileFormat::mgf;
}

// Formats that a data file can be read in.
bool readable(SpectrumFileFormat f) {
    switch (f) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::bms2:
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::cms2:
    case SpectrumFileFormat::ms1:
    case SpectrumFileFormat::ms2:
    case SpectrumFileFormat::uzs:
    case SpectrumFileFormat::zs:
    case SpectrumFileFormat::mzXML:
    case SpectrumFileFormat::mzData:
    case SpectrumFileFormat::mzML:
    case SpectrumFileFormat::raw:
        return true;
    default:
        return false;
    }
}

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
    for (ScanSpectrum& s : batch.spectra) spares.push_back(std::move(s));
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

SpectrumFileFormat outputFormatFromName(const char* path) {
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

void PrecursorMatcher::matchSpectra(const char* dataPath, const char* posPath, const char* negPath) {
    ScanSpectrum spectrum;
    SpectrumFileReader input;
    SpectrumFileReader posWriter;
    SpectrumFileReader negWriter;
    SpectrumBatch posBatch;
    SpectrumBatch negBatch;
    std::int32_t chargeHistogram[10] = {};
    std::int32_t noParentScans = 0, singleParentScans = 0, multiParentScans = 0, singles = 0, doublesTotal = 0;
    std::int32_t lastProgress = 0;

    SpectrumFileFormat posFormat = outputFormatFromName(posPath);
    SpectrumFileFormat negFormat = outputFormatFromName(negPath);
    if (!writable(posFormat)) {
        std::fputs(kPosRefused, stdout);
        std::fflush(stdout);
        std::exit(-2);
    }
    if (!writable(negFormat)) {
        std::fputs(kNegRefused, stdout);
        std::fflush(stdout);
        std::exit(-2);
    }

    std::fputs("Sorting Quenvar results...", stdout);
    sortPeptides();
    std::fputs("Done!\n", stdout);
    std::fputs("Building lookup table...", stdout);
    buildMzLookup();
    std::fputs("Done!\n", stdout);
    std::fputs("Matching MS/MS...0", stdout);

    input.setKindFilter(ScanKind::MS2);
    SpectrumFileFormat dataFormat = input.detectFormat(dataPath);
    if (!readable(dataFormat)) noteRunFailure();
    bool delivered = input.readSpectrum(dataPath, spectrum, dataFormat);

    for (int i = 0; i < kHeaderLines; ++i) {
        posBatch.header.setLine(i, input.header.line(i));
        negBatch.header.setLine(i, input.header.line(i));
    }
    addFileGenerator(posBatch.header);
    addFileGenerator(negBatch.header);

    posWriter.mzPrecision = 4;
    negWriter.mzPrecision = 4;
    posWriter.mgfChargeBlocks = true;
    negWriter.mgfChargeBlocks = false;
    posWriter.writeSpectrumFile(posPath, posBatch, posFormat);
    negWriter.writeSpectrumFile(negPath, negBatch, negFormat);

    // One report row per block of spectra: how many went to Neg and to Pos.
    std::vector<std::pair<std::int32_t, std::int32_t>> blockRows;
    std::int32_t blockNeg = 0, blockPos = 0, total = 0;
    const bool mgfPos = posFormat == SpectrumFileFormat::mgf;
    std::vector<ScanSpectrum> spares;

    while (delivered) {
        findCandidates(spectrum);
        const std::size_t rawCount = candidates.size();
        spectrum.scanKind = ScanKind::MS2;
        if (rawCount == 0) {
            ++noParentScans;
            handOver(negBatch, spectrum, spares);
            if (negBatch.spectrumCount() > kBatchLimit) {
                negWriter.appendSpectraAs(negPath, negBatch, negFormat);
                recycle(negBatch, spares);
            }
            ++chargeHistogram[0];
            ++blockNeg;
        } else {
            assignChargeStates(spectrum, mgfPos);
            const std::size_t k = candidates.size();
            if (k == 1) {
                ++singleParentScans;
                ++singles;
            } else {
                ++multiParentScans;
                doublesTotal += std::int32_t(k);
            }
            handOver(posBatch, spectrum, spares);
            if (posBatch.spectrumCount() > kBatchLimit) {
                posWriter.appendSpectraAs(posPath, posBatch, posFormat);
                recycle(posBatch, spares);
            }
            ++blockPos;
        }
        if (++total % kReportBlock == 0) {
            blockRows.emplace_back(blockNeg, blockPos);
            blockNeg = blockPos = 0;
        }

        delivered = input.readSpectrum(nullptr, spectrum, dataFormat);

        if (rawCount > 0) {
            for (std::int32_t index : candidates) {
                std::int32_t z = peptides[std::size_t(index)].charge;
                if (z >= 1 && z <= 9) ++chargeHistogram[z];
            }
        }

        std::int32_t p = input.progressPercent();
        if (p > lastProgress) {
            std::fputs(lastProgress < 10 ? "\b" : "\b\b", stdout);
            std::fflush(stdout);
            std::printf("%d", p);
            std::fflush(stdout);
            lastProgress = p;
        }
    }

    posWriter.appendSpectraAs(posPath, posBatch, posFormat);
    negWriter.appendSpectraAs(negPath, negBatch, negFormat);
    std::fputs("Done!\n", stdout);

    std::printf("%d scans had no visible parental distribution.\n", noParentScans);
    std::printf("%d scans had a single parental distribution.\n", singleParentScans);
    std::printf("%d scans had multiple possible parental distributions.\n", multiParentScans);
    std::fputs("\nScan:\tNeg\tPos\n", stdout);
    for (std::size_t b = 0; b < blockRows.size(); ++b)
        std::printf("%d\t%d\t%d\n", int(b + 1) * kReportBlock, blockRows[b].first, blockRows[b].second);
    std::printf("%d\t%d\t%d\n", total, blockNeg, blockPos);
    std::printf("\nUnknown charge: %d\n", chargeHistogram[0]);
    for (int z = 1; z <= 9; ++z) std::printf("+%d: %d\n", z, chargeHistogram[z]);
    std::printf("%d singles and %d doubles total.\n", singles, doublesTotal);
    std::fflush(stdout);
}
