// The matching phase: reads the data file spectrum by spectrum, matches each
// to the persistent peptides, routes it to the Pos or the Neg file and prints
// the run report.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "assign/RunSummary.h"
#include "base/OutputTarget.h"
#include "flat/MgfWriter.h"
#include "front/SpectrumFileReader.h"
#include "mzml/MzmlWriter.h"

namespace {

constexpr std::size_t kBatchLimit = 500;  // a batch is written out when it holds more
// ... or when its spectra hold more peaks than this, so that a file of huge
// spectra cannot make a batch outgrow memory (the bytes written are the same).
constexpr std::size_t kBatchPeakLimit = std::size_t(1) << 22;
// A spare record whose peak array grew beyond this gives the memory back.
constexpr std::size_t kSparePeakCapacity = std::size_t(1) << 20;
constexpr int kReportBlock = 1000;        // spectra per row of the report table
constexpr const char* kFileGeneratorLine = "FileGenerator\tTarvex v1.25\n";
constexpr const char* kPosRefused = "Output file format (pos set) not acceptable. Choose a different format.\n";
constexpr const char* kNegRefused = "Output file format (neg set) not acceptable. Choose a different format.\n";

bool writable(SpectrumFileFormat f) {
    return f == SpectrumFileFormat::ms2 || f == SpectrumFileFormat::bms2 || f == SpectrumFileFormat::cms2 ||
           f == SpectrumFileFormat::mgf || f == SpectrumFileFormat::mzML;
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
    for (ScanSpectrum& s : batch.spectra) {
        if (s.peaks.capacity() > kSparePeakCapacity) std::vector<PeakPoint>().swap(s.peaks);
        spares.push_back(std::move(s));
    }
    batch.clear();
}

// One output of the phase: where it goes, its writer, its batch and how many
// spectra were routed to it and written.
struct OutputSide {
    const char* role;  // "Pos file" or "Neg file", for messages
    SpectrumFileFormat format = SpectrumFileFormat::unrecognized;
    OutputTarget target;
    SpectrumFileReader writer;
    std::unique_ptr<MzmlWriter> mzml;  // the writer of an mzML output, which stays open
    SpectrumBatch batch;
    std::int64_t routed = 0;
    std::int64_t written = 0;
    std::size_t batchPeaks = 0;  // peaks of the spectra in `batch`
    bool failed = false;  // a write failed: nothing more is written, the output is not put in place

    explicit OutputSide(const char* r) : role(r) {}
};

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

// Appends the side's batch to its file (nothing after a failure) and keeps
// the records as spares.
void flushSide(OutputSide& side, std::vector<ScanSpectrum>& spares, RunLog& log) {
    if (side.mzml && !side.failed) {
        for (const ScanSpectrum& s : side.batch.spectra) {
            if (!appendMzml(*side.mzml, s)) {
                mzmlFailed(side, log);
                break;
            }
            ++side.written;
        }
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

// Hands the current spectrum to a side's batch and writes the batch out when
// it is full.
void route(OutputSide& side, ScanSpectrum& current, std::vector<ScanSpectrum>& spares, RunLog& log) {
    side.batchPeaks += current.peaks.size();
    handOver(side.batch, current, spares);
    ++side.routed;
    if (side.batch.spectrumCount() > kBatchLimit || side.batchPeaks > kBatchPeakLimit) flushSide(side, spares, log);
}

// Puts a completed output in place, or removes what was written of a failed
// one and accounts for the spectra it lacks. False when the output is not in
// place.
bool finishSide(OutputSide& side, RunLog& log) {
    // mzML gets its index and checksum when it is complete.
    if (side.mzml && !side.failed && !finishMzml(*side.mzml)) mzmlFailed(side, log);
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

// Stops the phase before any output is made when the data file cannot be
// opened for reading at all (missing, no permission, a folder). RAW files are
// the vendor component's to open.
bool dataFileOpens(const char* path, RunLog& log) {
    std::string_view name(path);
    if (name.size() >= 4 && (name.substr(name.size() - 4) == ".raw" || name.substr(name.size() - 4) == ".RAW"))
        return true;
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        log.error(path, "Cannot read the data file " + std::string(path) + ": " + std::strerror(errno) + ".");
        return false;
    }
    struct stat st {};
    bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder) log.error(path, "Cannot read the data file " + std::string(path) + ": it is a folder.");
    return !folder;
}

// Retention times and precursors seen while matching, for the warnings at the
// end of the phase.
struct DataSummary {
    std::int64_t spectra = 0;
    std::int64_t outsideQvTimes = 0;  // outside the QV file's times widened by -t
    std::int64_t zeroPrecursor = 0;
    double firstTime = INFINITY;
    double lastTime = -INFINITY;
};

std::string shortNumber(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Units of time: runs are minutes to a few hours long, so times beyond this
// are taken for seconds.
constexpr double kSecondsBeyond = 300;

void warnAboutData(const PrecursorMatcher& m, const char* dataPath, const DataSummary& d, double qvFirst,
                   double qvLast, RunLog& log) {
    if (d.spectra == 0) return;
    const std::string data(dataPath);
    const std::string& qv = m.resultsPath;
    if (d.zeroPrecursor * 2 > d.spectra) {
        log.warning(data, std::to_string(d.zeroPrecursor) + " of " + std::to_string(d.spectra) + " spectra of " +
                              data + " have precursor m/z 0 and cannot be matched; the file seems to have been " +
                              "converted without precursor values: convert it again from the original data.");
    }
    // A negative -t has had its own warning.
    if (!std::isfinite(qvFirst) || !std::isfinite(d.firstTime) || rtWindow < 0) return;
    if (d.outsideQvTimes * 2 > d.spectra) {
        std::string text = std::to_string(d.outsideQvTimes) + " of " + std::to_string(d.spectra) + " spectra of " +
                           data + " (retention times " + shortNumber(d.firstTime) + " to " +
                           shortNumber(d.lastTime) + ") lie outside the retention times of the QV file " + qv +
                           " (" + shortNumber(qvFirst) + " to " + shortNumber(qvLast) + ", widened by -t " +
                           shortNumber(rtWindow) + ").";
        double ratio = qvLast > 0 ? d.lastTime / qvLast : 0;
        if (d.firstTime == 0 && d.lastTime == 0) {
            text += " The data file's spectra carry no retention time (all are 0): convert it again with them.";
        } else if (ratio > 30 && ratio < 120) {
            text += " The data file seems to give seconds and the QV file minutes (ratio " + shortNumber(std::round(ratio * 10) / 10) +
                    "): give a QV file in seconds, with -t 30 -c 1800 for the default windows.";
        } else if (ratio > 1.0 / 120 && ratio < 1.0 / 30) {
            text += " The QV file seems to give seconds and the data file minutes (ratio " +
                    shortNumber(std::round(10 / ratio) / 10) + "): give a QV file in minutes, or a data file in seconds with -t " +
                    shortNumber(rtWindow * 60) + " -c " + shortNumber(m.contaminantTime * 60) + ".";
        } else {
            text += " The two files may not come from the same run.";
        }
        log.warning(data, text);
        return;
    }
    if (qvLast > kSecondsBeyond && d.lastTime > kSecondsBeyond && rtWindow < 5) {
        log.warning(data, "The retention times of " + qv + " and " + data + " seem to be in seconds (up to " +
                              shortNumber(std::max(qvLast, d.lastTime)) + "), but -t " + shortNumber(rtWindow) +
                              " and -c " + shortNumber(m.contaminantTime) +
                              " are read in that unit too: for the default windows in seconds give -t " +
                              shortNumber(rtWindow * 60) + " -c " + shortNumber(m.contaminantTime * 60) + ".");
    }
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

int PrecursorMatcher::matchSpectra(const char* dataPath, const char* posPath, const char* negPath) {
    RunLog& runLog = *log;
    ScanSpectrum spectrum;
    SpectrumFileReader input;
    input.log = log;
    OutputSide pos("Pos file");
    OutputSide neg("Neg file");
    std::int32_t chargeHistogram[10] = {};
    std::int32_t noParentScans = 0, singleParentScans = 0, multiParentScans = 0, singles = 0, doublesTotal = 0;
    std::int32_t lastProgress = 0;

    pos.format = outputFormatFromName(posPath);
    neg.format = outputFormatFromName(negPath);
    if (!writable(pos.format)) {
        if (summary) summary->errors.emplace_back(std::string(kPosRefused, std::strlen(kPosRefused) - 1));
        std::fputs(kPosRefused, stdout);
        std::fflush(stdout);
        return -2;
    }
    if (!writable(neg.format)) {
        if (summary) summary->errors.emplace_back(std::string(kNegRefused, std::strlen(kNegRefused) - 1));
        std::fputs(kNegRefused, stdout);
        std::fflush(stdout);
        return -2;
    }

    // Nothing is created until the data file is open and both outputs can be
    // made; the outputs replace earlier files only once the phase is done.
    input.setKindFilter(ScanKind::MS2);
    if (!dataFileOpens(dataPath, runLog)) return 1;
    SpectrumFileFormat dataFormat = SpectrumFileFormat::unrecognized;
    const std::int32_t errorsBefore = runLog.errors;
    if (input.open(dataPath, dataFormat) != OpenResult::opened || !readable(dataFormat)) {
        if (runLog.errors == errorsBefore)
            runLog.error(dataPath, "Cannot read the data file " + std::string(dataPath) +
                                       ": its format is not one that can be read.");
        return 1;
    }
    if (!prepareOutput(pos.target, posPath, pos.role, runLog) ||
        !prepareOutput(neg.target, negPath, neg.role, runLog))
        return 1;
    if (summary) summary->noteDataFormat(dataFormat);
    // Retention times are in minutes in the flat formats and RAW files, in
    // seconds in the XML ones; the annotated and mzML outputs give seconds.
    const bool minutes = dataFormat != SpectrumFileFormat::mzXML && dataFormat != SpectrumFileFormat::mzData &&
                         dataFormat != SpectrumFileFormat::mzML;
    for (OutputSide* side : {&pos, &neg}) {
        side->writer.log = log;
        side->writer.outputName = side->target.path;
        if (annotatedMgf) {
            MgfAnnotation& a = side->writer.mgfAnnotation;
            a.on = true;
            a.dataName = std::string(dataPath).substr(std::string(dataPath).find_last_of('/') + 1);
            a.run = mgfRunName(dataPath);
            a.secondsPerTimeUnit = minutes ? 60 : 1;
        }
        if (side->format == SpectrumFileFormat::mzML) {
            side->mzml = std::make_unique<MzmlWriter>();
            MzmlRunSource& source = side->mzml->source;
            source.dataPath = dataPath;
            source.format = dataFormat;
            source.secondsPerTimeUnit = minutes ? 60 : 1;
            source.assignedCharges = side == &pos;
        }
    }

    double qvFirst = INFINITY, qvLast = -INFINITY;
    for (const HitScan& scan : scans) {
        qvFirst = std::min(qvFirst, double(scan.retentionTime));
        qvLast = std::max(qvLast, double(scan.retentionTime));
    }
    DataSummary dataSeen;

    std::fputs("Sorting Quenvar results...", stdout);
    sortPeptides();
    std::fputs("Done!\n", stdout);
    std::fputs("Building lookup table...", stdout);
    buildMzLookup();
    std::fputs("Done!\n", stdout);
    std::fputs("Matching MS/MS...0", stdout);
    runLog.hold();  // messages wait until the progress line is done

    ReadResult got = input.read(nullptr, spectrum, dataFormat);

    for (OutputSide* side : {&pos, &neg}) {
        for (int i = 0; i < kHeaderLines; ++i) side->batch.header.setLine(i, input.header().line(i));
        addFileGenerator(side->batch.header);
        side->writer.mzPrecision = 4;
        side->writer.mgfChargeBlocks = side == &pos;
        if (side->mzml) {
            bool gzip = false;
            isMzmlName(side->target.path.c_str(), gzip);
            if (!createMzml(*side->mzml, side->target.writePath.c_str(), gzip)) mzmlFailed(*side, runLog);
        } else if (side->writer.writeSpectrumFile(side->target.writePath.c_str(), side->batch, side->format) !=
                   WriteResult::written) {
            side->failed = true;
        }
    }

    // One report row per block of spectra: how many went to Neg and to Pos.
    std::vector<std::pair<std::int32_t, std::int32_t>> blockRows;
    std::int32_t blockNeg = 0, blockPos = 0, total = 0;
    const bool mgfPos = pos.format == SpectrumFileFormat::mgf;
    const double earliest = qvFirst - rtWindow, latest = qvLast + rtWindow;
    std::vector<ScanSpectrum> spares;
    std::vector<std::int32_t> instrumentCharges;  // of the current spectrum, for the summary
    std::int64_t chargeOutOfRange = 0;

    while (delivered(got)) {
        ++dataSeen.spectra;
        const double time = spectrum.retentionTime;
        if (time < dataSeen.firstTime) dataSeen.firstTime = time;
        if (time > dataSeen.lastTime) dataSeen.lastTime = time;
        if (!(time >= earliest && time <= latest)) ++dataSeen.outsideQvTimes;
        if (spectrum.precursorMz == 0) ++dataSeen.zeroPrecursor;

        findCandidates(spectrum);
        const std::size_t rawCount = candidates.size();
        spectrum.scanKind = ScanKind::MS2;
        if (rawCount == 0) {
            ++noParentScans;
            route(neg, spectrum, spares, runLog);
            ++chargeHistogram[0];
            ++blockNeg;
        } else {
            if (summary) {
                instrumentCharges.clear();
                for (const ChargeState& z : spectrum.chargeStates) instrumentCharges.push_back(z.charge);
            }
            assignChargeStates(spectrum, mgfPos);
            const std::size_t k = candidates.size();
            if (summary) summary->notePosCharges(instrumentCharges, spectrum.chargeStates[0].charge, k);
            if (k == 1) {
                ++singleParentScans;
                ++singles;
            } else {
                ++multiParentScans;
                doublesTotal += std::int32_t(k);
            }
            route(pos, spectrum, spares, runLog);
            ++blockPos;
        }
        if (++total % kReportBlock == 0) {
            blockRows.emplace_back(blockNeg, blockPos);
            blockNeg = blockPos = 0;
        }

        got = input.read(nullptr, spectrum, dataFormat);

        if (rawCount > 0) {
            for (std::int32_t index : candidates) {
                std::int32_t z = peptides[std::size_t(index)].charge;
                if (z >= 1 && z <= 9)
                    ++chargeHistogram[z];
                else
                    ++chargeOutOfRange;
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

    flushSide(pos, spares, runLog);
    flushSide(neg, spares, runLog);
    std::fputs("Done!\n", stdout);
    std::fflush(stdout);
    runLog.release();
    // The data file's checksum, named in the mzML header: read once for both.
    if ((pos.mzml && !pos.failed) || (neg.mzml && !neg.failed)) {
        std::string sum = fileSha1(dataPath);
        for (OutputSide* side : {&pos, &neg})
            if (side->mzml) side->mzml->source.dataSha1 = sum;
    }
    // Damage or a read error of the data file does not hold the outputs back:
    // they hold every spectrum that was read, and the run reports the rest.
    finishSide(pos, runLog);
    finishSide(neg, runLog);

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

    warnAboutData(*this, dataPath, dataSeen, qvFirst, qvLast, runLog);
    if (summary) {
        RunSummary& r = *summary;
        r.spectra = dataSeen.spectra;
        if (dataSeen.spectra > 0) r.dataRtMin = dataSeen.firstTime, r.dataRtMax = dataSeen.lastTime;
        r.pos = pos.routed;
        r.neg = neg.routed;
        r.noPrecursor = noParentScans;
        r.singlePrecursor = singleParentScans;
        r.multiplePrecursors = multiParentScans;
        for (int z = 0; z < 10; ++z) r.chargeHistogram[z] = chargeHistogram[z];
        r.chargeOutOfRange = chargeOutOfRange;
        r.completed = true;
    }
    return runLog.failed ? 1 : 0;
}
