#include "flat/FlatInput.h"

#include "flat/BinaryCodec.h"  // complete for the destructor

#include <cstring>

#include "base/TextNumbers.h"

namespace {
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMinChunk = 4096;
}

bool openFlatInput(FlatInput& in, const char* path, bool allowGzip) {
    in.path = path;
    in.pos = in.end = 0;
    in.bufStart = 0;
    in.atEnd = in.readFailed = false;
    in.line = 1;
    in.lastByte = '\n';
    in.skipToScanLine = in.skippedPeaks = false;
    if (in.binaryCodec) in.binaryCodec->ahead.offset = -1;  // blocks of the file read before
    if (!(allowGzip ? openByteSource(in.source, path) : openByteSourcePlain(in.source, path))) return false;
    // A small plain file gets a buffer of its own size (one more byte, so
    // that the first read meets the end); others read in chunks.
    std::size_t want = kChunk;
    if (!in.source.gzip && std::uint64_t(in.source.rawSize) < kChunk)
        want = std::size_t(in.source.rawSize) + 1 < kMinChunk ? kMinChunk : std::size_t(in.source.rawSize) + 1;
    if (in.buf.size() < want + kNumberPadding) in.buf.resize(want + kNumberPadding);
    return true;
}

std::size_t fillAtLeast(FlatInput& in, std::size_t want) {
    std::size_t have = in.end - in.pos;
    if (have >= want || in.atEnd) return have;
    // Move the unconsumed bytes to the front and grow the buffer if needed.
    if (in.pos > 0) {
        std::memmove(in.buf.data(), in.buf.data() + in.pos, have);
        in.bufStart += std::int64_t(in.pos);
        in.pos = 0;
        in.end = have;
    }
    if (in.buf.size() < want + kNumberPadding) in.buf.resize(want + kChunk + kNumberPadding);
    while (in.end < want && !in.atEnd) {
        std::size_t room = in.buf.size() - kNumberPadding - in.end;
        std::size_t got = readByteSource(in.source, reinterpret_cast<std::uint8_t*>(in.buf.data() + in.end), room);
        in.end += got;
        if (got > 0) in.lastByte = in.buf[in.end - 1];
        if (got == 0) {
            in.atEnd = true;
            in.readFailed = in.source.status != InputStatus::end;
        }
    }
    return in.end - in.pos;
}

bool readExact(FlatInput& in, void* dst, std::size_t n) {
    if (fillAtLeast(in, n) < n) return false;
    std::memcpy(dst, in.buf.data() + in.pos, n);
    in.pos += n;
    return true;
}

FlatInput::FlatInput() = default;
FlatInput::~FlatInput() = default;
