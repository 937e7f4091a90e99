/*
 * Opens an mzXML or mzData run and hands out its scans one at a time, while keeping a tally of
 * those it cannot deliver. openXml puts a run into the caller's slot only after its offset table
 * is built; readXml then walks that table through nextWantedScan, which reads a header, filters by
 * kind and decodes the peaks. A scan that cannot be used is logged and the walk goes on, a failed
 * read stops the run, and the end of the table leads to a check against what the file declares.
 * The place, the counts and the `stopped` and `accounted` flags all live in the XmlInput, so they
 * carry over from call to call.
 */
#include "xmlrun/XmlFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/SpectrumLimits.h"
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
    // Levels outside 1 to 3 share NotSet, and the scan is still delivered when the filter is
    // empty.
    default: return ScanKind::NotSet;
    }
}

ActivationMethod activationOf(const char* text) {
    if (std::strlen(text) < 2) return ActivationMethod::NotSet;
    if (std::strcmp(text, "CID") == 0) return ActivationMethod::CID;
    if (std::strcmp(text, "ECD") == 0) return ActivationMethod::ECD;
    if (std::strcmp(text, "ETD") == 0) return ActivationMethod::ETD;
    if (std::strcmp(text, "PQD") == 0) return ActivationMethod::PQD;
    if (std::strcmp(text, "HCD") == 0) return ActivationMethod::HCD;
    return ActivationMethod::NotSet;
}

std::string scanAt(std::int32_t scan, std::int64_t offset) {
    return "scan " + std::to_string(scan) + " (byte " + std::to_string(offset) + ")";
}

// Logs one message and counts one scan as not read, so it must be called once per scan that is
// given up.
void passOver(XmlInput& run, const std::string& what) {
    run.log->error(run.path, "In " + run.path + ", " + what + "; it is not read.");
    run.log->spectraNotRead(run.path, 1);
}

// The scans the table holds, those it could not take, and what the file
// declares; the difference is what the file lost.
std::int64_t missingScans(const XmlInput& run) {
    // Trusts the larger claim. With 100 scans declared, 98 listed in the index, 95 in the table
    // and 2 passed over, 100 - 97 gives 3 missing. Where the file makes no claim (-1 and 0), the
    // result is 0.
    std::int64_t declared = std::max(run.declaredScans, run.listedScans);
    std::int64_t seen = std::int64_t(run.table->entries.size()) + run.passedCount;
    return declared > seen ? declared - seen : 0;
}

// A failed read: the documented line, one message with the reason, and the
// scans not yet read counted.
ReadResult readFailure(XmlInput& run) {
    std::fprintf(stderr, "%s%s\n", kOpenFailure, run.path.c_str());
    ScanOffsetTable& table = *run.table;
    // `next` already points past the entry whose read failed, so one is taken off to count that
    // scan too: with 10 entries and `next` at 4, 10 - 3 gives 7 left.
    std::int64_t left = std::int64_t(table.entries.size()) - std::int64_t(table.next > 0 ? table.next - 1 : 0);
    left += missingScans(run);
    run.log->error(run.path, "Cannot read " + run.path + ": read error: " + std::strerror(EIO) + "; " +
                             std::to_string(left) + " scans are not read.");
    run.log->spectraNotRead(run.path, left);
    run.stopped = true;  // reported once; nothing more is read
    return ReadResult::readError;
}

// After the last entry: a run that ends without its end tag, or with fewer
// scans than it declares, lost the rest.
ReadResult endOfRun(XmlInput& run) {
    // Further reads at the end come here again; the flag keeps the same loss from being logged and
    // counted twice.
    if (run.accounted) return ReadResult::end;
    run.accounted = true;  // the run stays open for the progress figure
    const std::int64_t missing = missingScans(run);
    const bool mzXML = run.kind == XmlKind::mzXML;
    ReadResult result = ReadResult::end;
    if (!run.closed || missing > 0) {
        std::string text = "The file " + run.path;
        text += run.closed ? " holds fewer scans than it declares"
                           : std::string(" ends inside its run (no ") + (mzXML ? "</msRun>" : "</mzData>") + " end tag)";
        text += " after " + std::to_string(run.table->entries.size()) + " scans";
        std::int64_t declared = std::max(run.declaredScans, run.listedScans);
        // The wording names the source of the larger claim, the same one that missingScans used. A
        // run with no end tag but no missing scans gets the message without this part and adds
        // nothing to the count.
        if (missing > 0)
            text += "; " + std::to_string(missing) + " of the " + std::to_string(declared) + " scans " +
                    (run.declaredScans >= run.listedScans ? "it declares" : "its index lists") + " are missing";
        if (!run.inflateProblem.empty()) text += " (" + run.inflateProblem + ")";
        run.log->error(run.path, text + ".");
        if (missing > 0) run.log->spectraNotRead(run.path, missing);
        result = ReadResult::damaged;
    }
    return result;
}

// Reports the scans the table could not take that have not been reported
// yet (a table built again by scanning finds those of the index again).
void reportPassedScans(XmlInput& run) {
    // passedReported marks how many have been told, so only those beyond it are logged. Notes are
    // kept for the first scans only: with 70 passed over and 64 notes, indexes 64 to 69 get the
    // short text without offset or reason.
    for (std::int64_t i = run.passedReported; i < run.passedCount; ++i) {
        std::string text = "In " + run.path + ", ";
        if (std::size_t(i) < run.passed.size())
            text += "the scan at byte " + std::to_string(run.passed[std::size_t(i)].offset) + " is passed over: " +
                    run.passed[std::size_t(i)].why;
        else
            text += "one more scan is passed over";
        run.log->error(run.path, text + "; it is not read.");
    }
    if (run.passedCount > run.passedReported) run.log->spectraNotRead(run.path, run.passedCount - run.passedReported);
    // The mark never goes down, so a rebuilt table that yields the same count reports nothing new.
    run.passedReported = std::max(run.passedReported, run.passedCount);
}

// Replaces a table read from the file's index, one of whose entries led to
// no scan start tag, by one built by scanning; the walk goes on at the
// entry's scan number.
void rescan(XmlInput& run, std::int32_t from) {
    std::unique_ptr<ScanOffsetTable> table = scanForOffsets(run);
    // The first entry numbered `from` or higher: if the scan `from` was not found by scanning, the
    // walk resumes at the next higher number, or ends when there is none.
    auto it = std::lower_bound(table->entries.begin(), table->entries.end(), from,
                               [](const ScanOffsetEntry& e, std::int32_t v) { return e.scanNumber < v; });
    table->next = std::size_t(it - table->entries.begin());
    // Read from the new table before the move empties the pointer; the old table is destroyed by
    // the assignment after it.
    run.lastScan = lastScanNumber(*table);
    run.table = std::move(table);
    reportPassedScans(run);
}

// The run's decoded peak values, lent to one call and handed back, so
// that reading a run does not allocate them per scan.
struct LentPeaks {
    XmlInput& run;
    PeakArray peaks;
    explicit LentPeaks(XmlInput& r) : run(r) { peaks.values.swap(run.peakValues); }
    // Runs on every way out of nextWantedScan, a thrown bad_alloc included, so the buffer with its
    // grown capacity returns to the run.
    ~LentPeaks() { peaks.values.swap(run.peakValues); }
    LentPeaks(const LentPeaks&) = delete;
    LentPeaks& operator=(const LentPeaks&) = delete;
};

// Loops until a scan can be delivered, the table is used up or a read fails. The checks run from
// cause to detail: failed read, missing start tag, unusable number, cut scan, then the kind
// filter, so a damaged scan is reported even when its kind is not wanted.
ReadResult nextWantedScan(XmlInput& run, const KindFilter& filter, ScanSpectrum& record) {
    XmlScanHeader header;
    LentPeaks lent(run);
    PeakArray& peaks = lent.peaks;
    while (run.table->next < run.table->entries.size()) {
        // Valid for this pass only, since rescan below destroys the table it refers to.
        ScanOffsetTable& table = *run.table;
        ScanOffsetEntry entry = table.entries[table.next++];
        run.current = entry.scanNumber;
        readScanHeader(run, entry.offset, header);
        // Tested before the scan number, because after a failed read runBytes returns nothing,
        // which must not be taken for a missing start tag.
        if (run.readFailed) return readFailure(run);
        if (header.scanNumber == -1) {
            // An entry of the file's index may simply be wrong, so the table is rebuilt and
            // nothing is counted as lost yet; only an entry found by scanning is given up here.
            if (table.fromIndex) {
                rescan(run, entry.scanNumber);
                continue;
            }
            passOver(run, scanAt(entry.scanNumber, entry.offset) + " has no readable start tag");
            continue;
        }
        if (header.scanNumber <= 0) {
            // Scan number 0 would read as the end of the input.
            passOver(run, scanAt(header.scanNumber, entry.offset) + " has no usable scan number");
            continue;
        }
        if (entry.offset == run.cutOffset) {
            passOver(run, scanAt(header.scanNumber, entry.offset) + " is cut short by the end of the file");
            continue;
        }
        ScanKind kind = kindOfLevel(header.msLevel);
        // A scan of an unwanted kind is left out by choice, so it is neither logged nor counted as
        // not read.
        if (!filter.empty() && !kindWanted(filter, kind)) continue;

        record.scanKind = kind;
        record.msLevel = header.msLevel;
        record.startScan = header.scanNumber;
        record.endScan = header.scanNumber;
        record.retentionTime = float(header.retentionTime);
        // Only an explicit 0 marks profile data; any other value leaves the record as not profile.
        record.profile = header.centroided == 0;
        record.activation = activationOf(header.activationMethod);
        if (header.msLevel > 1) {
            record.precursorMz = header.precursorMz;
            record.precursorIntensity = float(header.precursorIntensity);
            // A width around the precursor m/z: the window's centre is not given.
            if (header.windowWideness > 0) record.isolationLower = record.isolationUpper = header.windowWideness / 2;
        }
        if (header.precursorCharge > 0) {
            double z = header.precursorCharge;
            // Gives the mass with one proton: m/z 400.25 at charge 3 is 1200.75 minus two proton
            // masses, about 1198.735.
            record.addChargeState(header.precursorCharge, header.precursorMz * z - (z - 1) * kProtonMass);
        }
        // The flag and the peak fields outlive one pass of the loop, so they are reset for each
        // scan. `points` lets the decoder fill the record directly, which it tells through
        // inPoints.
        run.tooLarge = false;
        peaks.pairs = 0;
        peaks.inPoints = false;
        peaks.points = &record.peaks;
        if (header.peaksCount > 0 && readPeaks(run, header, peaks) && peaks.pairs > kMaxSpectrumPeaks)
            run.tooLarge = true;
        if (run.tooLarge) {
            // The header fields are already filled in, and must not leak into the next scan tried.
            record.clear();
            passOver(run, scanAt(header.scanNumber, entry.offset) + " holds " + std::to_string(header.peaksCount) +
                                 " peaks, more than the " + std::to_string(kMaxSpectrumPeaks) +
                                 " a spectrum may hold");
            continue;
        }
        if (peaks.inPoints) {
            // The pairs went straight into the record.
            if (record.peaks.size() > std::size_t(header.peaksCount)) record.peaks.resize(std::size_t(header.peaksCount));
        } else if (peaks.pairs > 0) {
            // `values` holds m/z and intensity in turn, so peak i is at 2i and 2i + 1; the smaller
            // of both counts keeps the loop within the decoded pairs.
            std::size_t n = std::min(peaks.pairs, std::size_t(header.peaksCount));
            // Each peak stored once: no zeros written first (the array's
            // memory is mostly out of the cache by now).
            record.peaks.clear();
            record.peaks.reserve(n);
            const double* v = peaks.values.data();
            for (std::size_t i = 0; i < n; ++i) record.peaks.push_back({v[2 * i], float(v[2 * i + 1])});
        }
        // A read may also fail while the peaks are decoded; the partial spectrum is dropped, and
        // readFailure counts this scan among those left.
        if (run.readFailed) {
            record.clear();
            return readFailure(run);
        }
        return ReadResult::spectrum;
    }
    return endOfRun(run);
}

}  // namespace

// The old run is released first, and the new one is moved into `slot` as the last step, so each
// early return leaves `slot` empty and closes the file through the local pointer.
OpenResult openXml(std::unique_ptr<XmlInput>& slot, const char* path, RunLog& log) {
    slot.reset();
    std::string reason;
    std::unique_ptr<XmlInput> run = openXmlRun(path, reason);
    if (!run) {
        std::fprintf(stderr, "%s%s\n", kOpenFailure, path);
        log.error(path, std::string("Cannot read the data file ") + path + ": " + reason + ".");
        // rfind with position 0 tests for a prefix: a reason that starts with "read error" or
        // "cannot" means the file could not be read, and any other means its content was not
        // recognized. The wording of the reasons therefore decides the result.
        return reason.rfind("read error", 0) == 0 || reason.rfind("cannot", 0) == 0 ? OpenResult::cannotOpen
                                                                                     : OpenResult::unrecognized;
    }
    run->log = &log;
    std::int32_t last = 0;
    std::int64_t indexOffset = readIndexOffset(*run);
    std::unique_ptr<ScanOffsetTable> table = readScanOffsets(*run, indexOffset, last);
    if (!table) {
        log.error(path, std::string("Cannot read the data file ") + path + ": out of memory for its scan table.");
        return OpenResult::unrecognized;
    }
    if (run->readFailed) {
        std::fprintf(stderr, "%s%s\n", kOpenFailure, path);
        log.error(path, std::string("Cannot read the data file ") + path + ": read error: " + std::strerror(EIO) + ".");
        return OpenResult::cannotOpen;
    }
    // Needs the finished table, so it comes before the table is moved into the run.
    checkRunExtent(*run, *table);
    run->table = std::move(table);
    run->lastScan = last;
    run->current = 0;
    // Scans passed over while the table was built are told now, ahead of the first read.
    reportPassedScans(*run);
    slot = std::move(run);
    return OpenResult::opened;
}

ReadResult readXml(XmlInput& run, const KindFilter& filter, ScanSpectrum& record) {
    record.clear();
    if (run.stopped || !run.table) return ReadResult::end;
    try {
        ReadResult r = nextWantedScan(run, filter, record);
        // Whatever the outcome, a result other than `spectrum` comes with an empty record.
        if (r != ReadResult::spectrum) record.clear();
        return r;
    } catch (const std::bad_alloc&) {
        std::fputs(kNoMemory, stdout);
        record.clear();
        run.log->error(run.path, "Out of memory reading " + run.path + "; the reading stops.");
        // Ends the run for good, so the next readXml gives `end` and xmlProgress gives -1.
        run.stopped = true;
        return ReadResult::damaged;
    }
}

std::int32_t xmlProgress(const XmlInput& run) {
    if (run.stopped || run.lastScan <= 0) return -1;
    // Compares scan numbers, not counts of scans: scan 50 with a last number of 200 gives 25, and
    // a fraction is cut off.
    return std::int32_t(double(run.current) / double(run.lastScan) * 100.0);
}
