/*
 * Opens text and binary spectrum files and passes each read to the reader for the layout. openFlat
 * sets the input's flags from the format, opens the file and, for binary, consumes the 2056-byte
 * file header, which leaves the first spectrum next. checkFlatContent relies on those flags and so
 * comes after it. readFlat then delivers one spectrum per call, with the position held in the
 * FlatInput.
 */
#include "flat/FlatFormat.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "flat/BinaryFormat.h"
#include "flat/TextFormat.h"

namespace {

// Built byte by byte, so host byte order and alignment do not matter. The casts to uint32 come
// before the shifts because a promoted int would overflow when p[3] is 128 or more.
std::int32_t loadInt32(const unsigned char* p) {
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    return std::int32_t(v);
}

}  // namespace

ScanKind flatKind(SpectrumFileFormat f) {
    switch (f) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::ms1:
        return ScanKind::MS1;
    case SpectrumFileFormat::bms2:
    case SpectrumFileFormat::cms2:
    case SpectrumFileFormat::ms2:
        return ScanKind::MS2;
    case SpectrumFileFormat::uzs:
        return ScanKind::UZS;
    case SpectrumFileFormat::zs:
        return ScanKind::ZS;
    default:
        return ScanKind::NotSet;
    }
}

namespace {

bool binaryFormat(SpectrumFileFormat f) {
    return f == SpectrumFileFormat::bms1 || f == SpectrumFileFormat::bms2 || f == SpectrumFileFormat::cms1 ||
           f == SpectrumFileFormat::cms2;
}

// '\t' to '\r' is the run 9 to 13, which together with the space is what isspace accepts in the C
// locale, whatever locale is set.
inline bool isCSpaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when the first byte that is not white space opens XML markup.
bool startsWithMarkup(FlatInput& in) {
    // Only looks ahead: in.pos stays put, so the reader still gets these bytes. A file shorter
    // than 512 bytes is searched as far as it goes.
    std::size_t have = fillAtLeast(in, 512);
    for (std::size_t i = in.pos; i < in.pos + have; ++i) {
        if (isCSpaceChar(in.buf[i])) continue;
        return in.buf[i] == '<';
    }
    return false;
}

// Opens the file and, for the binary formats, reads the file header as it is
// on disk (record counts are checked against the size of the file later).
OpenResult openFlatFile(FlatInput& in, const char* path, bool binary) {
    if (!openFlatInput(in, path, !binary)) {
        // Saved first, since building the message may change errno.
        int err = errno;
        in.log->error(path, std::string("Cannot open file ") + path + ": " + std::strerror(err));
        return OpenResult::cannotOpen;
    }
    // Later the limit for the counts in binary records and the divisor in flatProgress.
    in.fileSize = in.source.rawSize;
    if (binary) {
        unsigned char head[8];
        char block[kHeaderLines * kHeaderLineSize];
        if (!readExact(in, head, sizeof head) || !readExact(in, block, sizeof block)) {
            // Separates a failed read from a file that is too short: one of 100 bytes is reported
            // with "100 bytes, 2056 needed" and gives unrecognized.
            if (in.readFailed && flatReadError(in)) {
                in.log->error(path, std::string("Cannot read ") + path + ": " + inputFailureText(in.source) + ".");
                return OpenResult::cannotOpen;
            }
            in.log->error(path, std::string("The file ") + path + " ends inside its file header (" +
                                    std::to_string(in.source.rawSize) + " bytes, " +
                                    std::to_string(kBinaryFileHeaderSize) + " needed).");
            return OpenResult::unrecognized;
        }
        in.fileCode = loadInt32(head);
        in.fileVersion = loadInt32(head + 4);
        std::memcpy(in.header.lines, block, sizeof block);
        // Each slot is a terminated text; a file may hold 128 bytes without one.
        for (auto& line : in.header.lines) line[kHeaderLineSize - 1] = '\0';
    }
    return OpenResult::opened;
}

}  // namespace

bool isFlatFormat(SpectrumFileFormat format) {
    switch (format) {
    case SpectrumFileFormat::bms1:
    case SpectrumFileFormat::bms2:
    case SpectrumFileFormat::cms1:
    case SpectrumFileFormat::cms2:
    case SpectrumFileFormat::ms1:
    case SpectrumFileFormat::ms2:
    case SpectrumFileFormat::uzs:
    case SpectrumFileFormat::zs:
        return true;
    default:
        return false;
    }
}

// Needs four readable bytes at `start`. 02 00 00 00 is code 2, cms1.
SpectrumFileFormat flatFormatOfFileCode(const unsigned char* start) {
    switch (loadInt32(start)) {
    case 1: return SpectrumFileFormat::bms1;
    case 2: return SpectrumFileFormat::cms1;
    case 3: return SpectrumFileFormat::bms2;
    case 4: return SpectrumFileFormat::cms2;
    default: return SpectrumFileFormat::unrecognized;
    }
}

OpenResult openFlat(FlatInput& in, const char* path, SpectrumFileFormat format) {
    in.header.clear();
    in.headerCount = 0;
    in.binary = binaryFormat(format);
    in.compressed = format == SpectrumFileFormat::cms1 || format == SpectrumFileFormat::cms2;
    in.kind = flatKind(format);
    return openFlatFile(in, path, in.binary);
}

OpenResult checkFlatContent(FlatInput& in) {
    const char* path = in.path.c_str();
    if (in.source.rawSize == 0) {
        in.log->error(path, std::string("Cannot read the data file ") + path + ": it is empty.");
        return OpenResult::unrecognized;
    }
    // The empty file is dealt with above, and binary input skips this test.
    if (!in.binary && startsWithMarkup(in)) {
        in.log->error(path, std::string("Cannot read the data file ") + path +
                                ": its name says a text spectrum file, but it holds XML markup.");
        return OpenResult::unrecognized;
    }
    return OpenResult::opened;
}

ReadResult readFlat(FlatInput& in, ScanSpectrum& record) {
    record.clear();
    // Set before the reader runs, because the binary reader saves and restores the kind when it
    // clears a record it passes over; the next spectrum read in the same call keeps it.
    record.scanKind = in.kind;
    ReadResult result = in.binary ? readBinarySpectrum(in, record) : readTextSpectrum(in, record);
    if (result != ReadResult::spectrum) record.clear();
    return result;
}

std::int32_t flatProgress(const FlatInput& in) {
    // Also avoids a division by zero.
    if (in.fileSize <= 0) return 0;
    // gzip input: compressed bytes consumed against the compressed size.
    std::int64_t at = in.source.gzip ? in.source.rawPosition : flatPosition(in);
    // Truncates: 999 of 1000 bytes gives 99, and 100 needs the whole file.
    return std::int32_t(double(at) / double(in.fileSize) * 100.0);
}
