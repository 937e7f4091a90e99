#include "mzml/MzmlBranch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mzml/MzmlReader.h"

namespace {
constexpr const char* kOpenFailed = "ERROR: Failure reading input file %s\n";
}

OpenResult openMzmlInput(SpectrumFileReader& reader, const char* path) {
    reader.mzml = std::make_unique<MzmlReader>();
    reader.mzml->log = reader.log;
    errno = 0;
    if (openMzmlReader(*reader.mzml, path)) return OpenResult::opened;
    const int err = errno;
    const ByteSource& in = reader.mzml->input;
    std::string reason;
    OpenResult result = OpenResult::unrecognized;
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
    reader.mzml.reset();
    std::fprintf(stderr, kOpenFailed, path);
    reader.log->error(path, std::string("Cannot read the data file ") + path + ": " + reason + ".");
    return result;
}

ReadResult readMzmlSpectrum(SpectrumFileReader& reader, const char* path, ScanSpectrum& record) {
    record.clear();
    if (path && openMzmlInput(reader, path) != OpenResult::opened) return ReadResult::damaged;
    if (!reader.mzml) return ReadResult::end;
    MzmlReadResult r = MzmlReadResult::failed;
    try {
        r = readNextMzmlSpectrum(*reader.mzml, reader.kindFilter, record);
    } catch (const std::bad_alloc&) {
        record.clear();
        reader.log->error(reader.mzml->path, "Out of memory reading " + reader.mzml->path + "; the reading stops.");
    }
    switch (r) {
    case MzmlReadResult::spectrum: return ReadResult::spectrum;
    case MzmlReadResult::end: reader.mzml.reset(); return ReadResult::end;
    case MzmlReadResult::failed: reader.mzml.reset(); return ReadResult::damaged;
    case MzmlReadResult::readError: reader.mzml.reset(); return ReadResult::readError;
    }
    return ReadResult::end;
}

std::int32_t mzmlProgressPercent(const MzmlReader& run) { return mzmlReadPercent(run); }
