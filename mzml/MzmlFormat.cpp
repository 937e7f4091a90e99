/*
 * Opens a run into the caller's slot and turns the mzML reader's outcomes into the general result
 * codes. A failed open is sorted by the state left in the byte source. Running out of memory while
 * reading becomes a logged message and a damaged result.
 */
#include "mzml/MzmlFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {
constexpr const char* kOpenFailed = "ERROR: Failure reading input file %s\n";
}

OpenResult openMzml(std::unique_ptr<MzmlInput>& slot, const char* path, RunLog& log) {
    slot = std::make_unique<MzmlInput>();
    slot->log = &log;
    // Cleared so that a value found after a failure comes from this attempt.
    errno = 0;
    if (openMzmlFile(*slot, path)) return OpenResult::opened;
    const int err = errno;
    const ByteSource& in = slot->input;
    std::string reason;
    OpenResult result = OpenResult::unrecognized;
    // errno matters only when no file is open or its size is zero, so a stray value cannot hide a
    // markup failure.
    if (in.fd < 0 || (in.rawSize == 0 && err != 0)) {
        reason = std::strerror(err ? err : ENOENT);
        result = OpenResult::cannotOpen;
    } else if (in.status == InputStatus::readError || in.status == InputStatus::corruptGzip ||
               in.status == InputStatus::truncatedGzip) {
        reason = inputFailureText(in);
        result = in.status == InputStatus::readError ? OpenResult::cannotOpen : OpenResult::unrecognized;
    } else if (in.rawSize == 0) {
        reason = "it is empty";
    } else {
        reason = "it is no mzML document (no <mzML> or <indexedmzML> root)";
    }
    // The reason is built first, because `in` refers into the object destroyed here.
    slot.reset();
    std::fprintf(stderr, kOpenFailed, path);
    log.error(path, std::string("Cannot read the data file ") + path + ": " + reason + ".");
    return result;
}

ReadResult readMzml(MzmlInput& in, const KindFilter& filter, ScanSpectrum& record) {
    record.clear();
    MzmlReadResult r = MzmlReadResult::failed;
    try {
        r = readNextMzmlSpectrum(in, filter, record);
    } catch (const std::bad_alloc&) {
        // A partly filled record must not reach the caller.
        record.clear();
        in.log->error(in.path, "Out of memory reading " + in.path + "; the reading stops.");
    }
    switch (r) {
    case MzmlReadResult::spectrum: return ReadResult::spectrum;
    case MzmlReadResult::end: return ReadResult::end;
    case MzmlReadResult::failed: return ReadResult::damaged;
    case MzmlReadResult::readError: return ReadResult::readError;
    }
    return ReadResult::end;
}

std::int32_t mzmlProgress(const MzmlInput& in) { return mzmlReadPercent(in); }
