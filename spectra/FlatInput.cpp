#include "spectra/FlatInput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kMinChunk = 4096;
}

bool openFlatInput(FlatInput& in, const char* path) {
    if (in.fp) std::fclose(in.fp);
    in.fp = std::fopen(path, "rb");
    in.path = path;
    in.pos = in.end = 0;
    in.bufStart = 0;
    in.atEnd = in.readFailed = false;
    in.readErrno = 0;
    if (!in.fp) return false;
    // A directory opens for reading on POSIX systems and fails at the first
    // read; refuse it here so that the caller reports it as unopenable.
    struct stat st {};
    if (fstat(fileno(in.fp), &st) != 0) st = {};
    if (S_ISDIR(st.st_mode)) {
        std::fclose(in.fp);
        in.fp = nullptr;
        errno = EISDIR;
        return false;
    }
    std::setvbuf(in.fp, nullptr, _IONBF, 0);  // we buffer ourselves
    // A small file gets a buffer of its own size (one more byte, so that the
    // first read meets the end); others read in chunks.
    std::size_t want = kChunk;
    if (S_ISREG(st.st_mode) && st.st_size >= 0 && std::uint64_t(st.st_size) < kChunk)
        want = std::size_t(st.st_size) + 1 < kMinChunk ? kMinChunk : std::size_t(st.st_size) + 1;
    if (in.buf.size() < want) in.buf.resize(want);
    return true;
}

std::size_t fillAtLeast(FlatInput& in, std::size_t want) {
    std::size_t have = in.end - in.pos;
    if (have >= want || in.atEnd || !in.fp) return have;
    // Move the unconsumed bytes to the front and grow the buffer if needed.
    if (in.pos > 0) {
        std::memmove(in.buf.data(), in.buf.data() + in.pos, have);
        in.bufStart += std::int64_t(in.pos);
        in.pos = 0;
        in.end = have;
    }
    if (in.buf.size() < want) in.buf.resize(want + kChunk);
    while (in.end < want && !in.atEnd) {
        std::size_t room = in.buf.size() - in.end;
        std::size_t got = std::fread(in.buf.data() + in.end, 1, room, in.fp);
        in.end += got;
        if (got < room) {
            if (std::ferror(in.fp)) {
                in.readFailed = true;
                in.readErrno = errno;
            }
            in.atEnd = true;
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
