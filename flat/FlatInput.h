#pragma once
// A flat spectrum file being read (text, binary or compressed): one byte
// source (plain, or gzip for the text formats), one byte buffer, the window
// [pos, end) of bytes not yet consumed, and what the format's reader carries
// from one spectrum to the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteSource.h"
#include "base/RunLog.h"
#include "spectra/ScanSpectrum.h"

struct BinaryCodecState;  // flat/BinaryCodec.h

struct FlatInput {
    ByteSource source;
    std::string path;
    std::vector<char> buf;        // kNumberPadding bytes beyond any that are read, for the number readers
    std::size_t pos = 0;          // next unconsumed byte in buf
    std::size_t end = 0;          // one past the last valid byte in buf
    std::int64_t bufStart = 0;    // offset (uncompressed) of buf[0]
    bool atEnd = false;           // no more bytes: the end, or a failure
    bool readFailed = false;      // the end came from a failure (source.status says which)
    char lastByte = '\n';         // the last byte read from the file so far
    // Text reader state carried from one spectrum to the next.
    std::int64_t line = 1;        // text files: line number of the next unconsumed line
    bool skipToScanLine = false;  // after a line of no known kind: lines up to the next S line are not read
    bool skippedPeaks = false;    // peak lines were passed over since then
    // What the file says before its first spectrum.
    SpectrumFileHeader header;    // text: the H lines met so far; binary: the header block
    std::int32_t headerCount = 0; // text: header slots filled
    std::int32_t fileCode = 0;    // binary: 1 bms1, 2 cms1, 3 bms2, 4 cms2
    std::int32_t fileVersion = 0; // binary: layout version of the records
    std::int64_t fileSize = 0;    // bytes of the file on disk (compressed for gzip)
    bool binary = false;          // a .bms or .cms file
    bool compressed = false;      // a .cms file: zlib blocks of peaks
    ScanKind kind = ScanKind::NotSet;  // the kind every spectrum of the file is of
    RunLog* log = &defaultRunLog();    // where the reader's messages go
    std::unique_ptr<BinaryCodecState> binaryCodec;  // .cms buffers, made on the first compressed spectrum

    FlatInput();
    ~FlatInput();
    FlatInput(const FlatInput&) = delete;
    FlatInput& operator=(const FlatInput&) = delete;
};

// Opens `path` for reading; a gzip file is inflated as it is read when
// `allowGzip`, else taken as it is. False when it cannot be opened (errno
// tells why; a directory gives EISDIR).
bool openFlatInput(FlatInput& in, const char* path, bool allowGzip = true);
// Makes at least `want` unconsumed bytes available when the file still has
// them (the buffer grows as needed); returns the number available.
std::size_t fillAtLeast(FlatInput& in, std::size_t want);
// Copies the next n bytes to dst and consumes them; false (nothing consumed)
// when the file ends first.
bool readExact(FlatInput& in, void* dst, std::size_t n);
// Offset (uncompressed) of the next unconsumed byte.
inline std::int64_t flatPosition(const FlatInput& in) { return in.bufStart + std::int64_t(in.pos); }
// True when the failure is a read error of the system (else damaged gzip data).
inline bool flatReadError(const FlatInput& in) { return in.source.status == InputStatus::readError; }
