// The matching phase: reads the data file spectrum by spectrum, matches each
// to the persistent peptides, routes it to the Pos or the Neg file and prints
// the run report.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assign/OutputBatches.h"
#include "assign/PrecursorMatcher.h"
#include "assign/RunReport.h"
#include "assign/RunSummary.h"
#include "base/ByteSource.h"
#include "base/OutputTarget.h"
#include "base/WorkerPool.h"
#include "flat/MgfWriter.h"
#include "front/SpectrumFileReader.h"
#include "mzml/MzmlWriter.h"

namespace {

constexpr const char* kPosRefused = "Output file format (pos set) not acceptable. Choose a different format.\n";
constexpr const char* kNegRefused = "Output file format (neg set) not acceptable. Choose a different format.\n";

// Prints a refused output format's line; -2, the run's status then.
int refuseFormat(const char* line, RunSummary* summary) {
    if (summary) summary->errors.emplace_back(std::string(line, std::strlen(line) - 1));
    std::fputs(line, stdout);
    std::fflush(stdout);
    return -2;
}

// Where the phase's spectra go and what it counts on the way.
struct Routing {
    PrecursorMatcher& m;
    OutputSide& pos;
    OutputSide& neg;
    RunLog& log;
    bool mgfPos = false;
    MatchCounts counts;
    std::vector<ScanSpectrum> spares;             // records for the reading loop, reused
    std::vector<std::int32_t> instrumentCharges;  // of the current spectrum, for the summary

    Routing(PrecursorMatcher& matcher, OutputSide& p, OutputSide& n, RunLog& l) : m(matcher), pos(p), neg(n), log(l) {}

    // Matches the spectrum and hands it to Pos (with its new charge states)
    // or to Neg (as it was read); `spectrum` gets a spare record.
    void routeSpectrum(ScanSpectrum& spectrum);
};

void Routing::routeSpectrum(ScanSpectrum& spectrum) {
    m.findCandidates(spectrum);
    spectrum.scanKind = ScanKind::MS2;
    if (m.candidates.empty()) {
        route(neg, spectrum, spares, log);
        counts.noteNeg();
        return;
    }
    if (m.summary) {
        instrumentCharges.clear();
        for (const ChargeState& z : spectrum.chargeStates) instrumentCharges.push_back(z.charge);
    }
    m.assignChargeStates(spectrum, mgfPos);
    if (m.summary) m.summary->notePosCharges(instrumentCharges, spectrum.chargeStates[0].charge, m.candidates.size());
    route(pos, spectrum, spares, log);
    counts.notePos(m);
}

// Redraws the progress number when it grew.
void showProgress(std::int32_t p, std::int32_t& lastShown) {
    if (p <= lastShown) return;
    std::fputs(lastShown < 10 ? "\b" : "\b\b", stdout);
    std::fflush(stdout);
    std::printf("%d", p);
    std::fflush(stdout);
    lastShown = p;
}

}  // namespace

int PrecursorMatcher::matchSpectra(const char* dataPath, const char* posPath, const char* negPath) {
    RunLog& runLog = *log;
    ScanSpectrum spectrum;
    SpectrumFileReader input;
    input.log = log;
    OutputSide pos("Pos file");
    OutputSide neg("Neg file");

    pos.format = outputFormatFromName(posPath);
    neg.format = outputFormatFromName(negPath);
    if (!writable(pos.format)) return refuseFormat(kPosRefused, summary);
    if (!writable(neg.format)) return refuseFormat(kNegRefused, summary);

    // Nothing is created until the data file is open and both outputs can be
    // made; the outputs replace earlier files only once the phase is done.
    input.setKindFilter(ScanKind::MS2);
    // An mzML output names the data file's checksum: made while it is read,
    // or with -T by a worker reading the file on its own. The pool goes
    // before `dataSum`, which its task fills.
    const bool mzmlOut = pos.format == SpectrumFileFormat::mzML || neg.format == SpectrumFileFormat::mzML;
    std::string dataSum;
    std::unique_ptr<WorkerPool> pool;
    std::shared_ptr<WorkerPool::Task> dataHashing;
    if (mzmlOut && threads > 1)
        pool = std::make_unique<WorkerPool>(threads);
    else if (mzmlOut)
        input.dataHash = std::make_unique<ReadHash>();
    SpectrumFileFormat dataFormat = SpectrumFileFormat::unrecognized;
    const std::int32_t errorsBefore = runLog.errors;
    if (input.openDataFile(dataPath, dataFormat) != OpenResult::opened) {
        if (runLog.errors == errorsBefore)
            runLog.error(dataPath, "Cannot read the data file " + std::string(dataPath) +
                                       ": its format is not one that can be read.");
        return 1;
    }
    if (!prepareOutput(pos.target, posPath, pos.role, runLog) ||
        !prepareOutput(neg.target, negPath, neg.role, runLog))
        return 1;
    if (pool) dataHashing = pool->post([&dataSum, dataPath] { dataSum = fileSha1(dataPath); });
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
            side->mzml->pool = pool.get();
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
        side->writer.mzPrecision = 4;
        side->writer.mgfChargeBlocks = side == &pos;
        startSide(*side, input.header(), runLog);
    }

    Routing routing(*this, pos, neg, runLog);
    routing.mgfPos = pos.format == SpectrumFileFormat::mgf;
    const double earliest = qvFirst - rtWindow, latest = qvLast + rtWindow;
    std::int32_t lastProgress = 0;
    while (delivered(got)) {
        dataSeen.note(spectrum, earliest, latest);
        routing.routeSpectrum(spectrum);
        got = input.read(nullptr, spectrum, dataFormat);
        showProgress(input.progressPercent(), lastProgress);
    }

    flushSide(pos, routing.spares, runLog);
    flushSide(neg, routing.spares, runLog);
    std::fputs("Done!\n", stdout);
    std::fflush(stdout);
    runLog.release();
    // The data file's checksum, named in the mzML header: read once for both.
    if ((pos.mzml && !pos.failed) || (neg.mzml && !neg.failed)) {
        if (dataHashing)
            dataHashing->finish();
        else
            dataSum = input.dataFileSha1(dataPath);
        for (OutputSide* side : {&pos, &neg})
            if (side->mzml) side->mzml->source.dataSha1 = dataSum;
        finishMzmlTogether(pos.failed ? nullptr : pos.mzml.get(), neg.failed ? nullptr : neg.mzml.get(), pool.get());
    }
    // Damage or a read error of the data file does not hold the outputs back:
    // they hold every spectrum that was read, and the run reports the rest.
    finishSide(pos, runLog);
    finishSide(neg, runLog);

    printRunReport(routing.counts);
    warnAboutData(*this, dataPath, dataSeen, qvFirst, qvLast, runLog);
    if (summary) noteMatching(*summary, routing.counts, dataSeen, pos.routed, neg.routed);
    return runLog.failed ? 1 : 0;
}
