/*
 * Gives access to any part of a large file through one reusable window, so callers name an offset
 * and get a view of the bytes there. runBytes serves a request from the window when it can and
 * otherwise refills it, which ends the life of earlier views. A read error sets readFailed, after
 * which each request comes back empty.
 */
#include "xmlrun/XmlInput.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/ByteSource.h"

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// Grows to at least twice the capacity, so repeated small additions seldom copy: capacity 1000,
// size 900 and 200 extra give 2000. `size` is left as it is; the caller raises it after writing.
unsigned char* ByteBuffer::reserveMore(std::size_t extra) {
    if (capacity - size < extra) {
        std::size_t want = std::max(size + extra, capacity * 2);
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[want]);
        if (size) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = want;
    }
    return data.get() + size;
}

XmlInput::~XmlInput() {
    if (fd >= 0) ::close(fd);
}

std::string_view runBytes(XmlInput& run, std::int64_t pos, std::size_t want) {
    // After a failed read nothing more is read: every caller then meets an end.
    if (pos < 0 || pos >= run.fileSize || run.readFailed) return {};
    std::int64_t left = run.fileSize - pos;
    std::size_t need = std::int64_t(want) < left ? want : std::size_t(left);
    if (pos >= run.windowStart && pos - run.windowStart <= std::int64_t(run.windowLength)) {
        std::size_t at = std::size_t(pos - run.windowStart);
        if (run.windowLength - at >= need && run.windowLength > at)
            return {run.window.get() + at, run.windowLength - at};
    }
    const std::size_t window = std::int64_t(run.windowBytes) < run.fileSize ? run.windowBytes : std::size_t(run.fileSize);
    std::size_t capacity = std::max(window, need);
    if (capacity > run.windowCapacity) {
        run.window.reset(new char[capacity]);
        run.windowCapacity = capacity;
    }
    // Reading on from the window's end fills the whole window; a jump
    // elsewhere (an index check, a probe) reads a little first.
    const std::int64_t windowEnd = run.windowStart + std::int64_t(run.windowLength);
    // A position inside the window, or at most kJumpBytes past its end, still counts as reading
    // on, so skipping a short stretch does not shrink the next read.
    const bool onward = run.windowLength > 0 && pos >= run.windowStart && pos <= windowEnd + std::int64_t(kJumpBytes);
    std::size_t size = onward ? std::max(window, need) : std::max(std::min(kJumpBytes, window), need);
    std::size_t toRead = std::int64_t(size) < left ? size : std::size_t(left);
    std::size_t got = 0;
    while (got < toRead) {
        long r = preadFile(run.fd, run.window.get() + got, toRead - got, pos + std::int64_t(got), run.failAfter);
        if (r < 0) {
            run.readFailed = true;
            // The buffer may be partly overwritten by now, so its old content is disowned.
            run.windowLength = 0;
            return {};
        }
        if (r == 0) break;  // the file became shorter than it was
        got += std::size_t(r);
    }
    run.windowStart = pos;
    run.windowLength = got;
    if (run.readHash) hashRead(*run.readHash, run.fd, pos, run.window.get(), got);
    return {run.window.get(), got};
}

bool landsOnScanStart(XmlInput& run, std::int64_t offset) {
    std::string_view tag = run.kind == XmlKind::mzXML ? "<scan" : "<spectrum";
    // Asks for one byte more than the tag, because the character after it decides: "<scan "
    // matches, "<scanOrigin" does not.
    std::string_view v = heldBytes(run, offset, tag.size() + 1);
    return v.size() > tag.size() && v.substr(0, tag.size()) == tag && isSpace(v[tag.size()]);
}
