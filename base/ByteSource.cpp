/*
 * Serves bytes in sequence from a plain file, a gzip file or a memory image. Opening a source
 * reads its first two bytes to choose between raw and gzip, then rewinds; after that
 * readByteSource goes either straight to readRaw or through readGzip, which refills its buffer
 * with readRaw. The shared state is the status in ByteSource: once it is not ok, reads give 0
 * until a seek clears a plain end or the source is opened anew as a file. Random access works on
 * uncompressed input only. A SHA-1 of the raw file can be gathered along the way by hashRead and
 * completed by finishReadHash.
 */
#include "base/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

struct GzipInflater {
    inflate_state state;
};

// Defined after GzipInflater, because delete needs the complete type to destroy it properly.
void GzipInflaterFree::operator()(GzipInflater* z) const { delete z; }

namespace {

constexpr std::size_t kCompressedChunk = 1 << 18;

// Negative means no fault. openFile copies the value into the source, so a change affects only
// files opened afterwards.
std::int64_t gReadFault = -1;

// Raw bytes of the file or image, compressed or not.
std::size_t readRaw(ByteSource& in, std::uint8_t* out, std::size_t size) {
    if (in.memory) {
        std::size_t left = in.memorySize - std::size_t(in.rawPosition);
        std::size_t n = size < left ? size : left;
        // The test matters for an empty image, whose pointer may be null: memcpy does not allow
        // that even for 0 bytes.
        if (n) std::memcpy(out, in.memory + in.rawPosition, n);
        in.rawPosition += std::int64_t(n);
        return n;
    }
    if (in.failAfter >= 0) {
        if (in.rawPosition >= in.failAfter) {
            in.status = InputStatus::readError;
            in.readErrno = EIO;
            return 0;
        }
        // Shortens the read to stop exactly at the fault: with failAfter 100 and position 90, a
        // request for 64 bytes gets 10, and the next call fails with EIO.
        if (std::int64_t(size) > in.failAfter - in.rawPosition) size = std::size_t(in.failAfter - in.rawPosition);
    }
    for (;;) {
        ssize_t n = ::read(in.fd, out, size);
        if (n >= 0) {
            // Must come before rawPosition moves on, as hashRead wants the offset at which these
            // bytes begin.
            if (in.readHash) hashRead(*in.readHash, in.fd, in.rawPosition, out, std::size_t(n));
            in.rawPosition += n;
            return std::size_t(n);
        }
        if (errno == EINTR) continue;
        in.readErrno = errno;
        in.status = InputStatus::readError;
        return 0;
    }
}

bool isGzipMagic(const std::uint8_t* p, std::size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }

bool startGzip(ByteSource& in) {
    in.gzip = true;
    in.stream.reset(new GzipInflater);
    isal_inflate_init(&in.stream->state);
    in.stream->state.crc_flag = ISAL_GZIP;
    in.compressed.resize(kCompressedChunk);
    return true;
}

// Looks at the first two bytes, then goes back to the start.
bool detectGzip(ByteSource& in, bool allowGzip = true) {
    std::uint8_t magic[2];
    std::size_t n = readRaw(in, magic, 2);
    if (in.status != InputStatus::ok) return false;
    if (in.memory) in.rawPosition = 0;
    else if (::lseek(in.fd, 0, SEEK_SET) != 0) return false;
    else in.rawPosition = 0;
    if (allowGzip && isGzipMagic(magic, n)) return startGzip(in);
    return true;
}

// Inflates with ISA-L, about twice as fast as zlib on mzML text; each gzip
// member's trailer (CRC-32 and length) is checked.
std::size_t readGzip(ByteSource& in, std::uint8_t* out, std::size_t size) {
    inflate_state& z = in.stream->state;
    z.next_out = out;
    z.avail_out = std::uint32_t(size);
    // Loops until at least one byte comes out, since a header or an empty member may use up input
    // without giving output. A return of 0 therefore always goes with a status other than ok.
    while (z.avail_out == size) {
        if (z.block_state == ISAL_BLOCK_FINISH) {
            // Concatenated members continue the stream; anything else after a
            // member is trailing garbage and ends it, as gzip(1) does.
            if (z.avail_in < 2) {
                // A lone byte left in the buffer may be the first half of the next member's magic,
                // so it moves to the front and new data is read in behind it.
                if (z.avail_in == 1) in.compressed[0] = *z.next_in;
                std::size_t kept = z.avail_in;
                std::size_t n = readRaw(in, in.compressed.data() + kept, in.compressed.size() - kept);
                if (in.status != InputStatus::ok) return 0;
                z.next_in = in.compressed.data();
                z.avail_in = std::uint32_t(kept + n);
            }
            if (z.avail_in < 2 || !isGzipMagic(z.next_in, z.avail_in)) {
                in.status = InputStatus::end;
                return 0;
            }
            // The input cursor is saved over the reset, and flag, input and output are set again,
            // so that decoding resumes at the new member's first byte.
            std::uint8_t* next = z.next_in;
            std::uint32_t avail = z.avail_in;
            isal_inflate_reset(&z);
            z.crc_flag = ISAL_GZIP;
            z.next_in = next;
            z.avail_in = avail;
            z.next_out = out;
            z.avail_out = std::uint32_t(size);
        }
        if (z.avail_in == 0) {
            std::size_t n = readRaw(in, in.compressed.data(), in.compressed.size());
            if (in.status != InputStatus::ok) return 0;
            if (n == 0) {
                in.status = InputStatus::truncatedGzip;  // the member did not end
                return 0;
            }
            z.next_in = in.compressed.data();
            z.avail_in = std::uint32_t(n);
        }
        if (isal_inflate(&z) < 0) {
            // What inflated before the damage is still handed out.
            in.status = InputStatus::corruptGzip;
            // The count can be above 0 although the status is already corruptGzip, so a caller has
            // to look at the status even after a read that gave data.
            return size - z.avail_out;
        }
    }
    return size - z.avail_out;
}

}  // namespace

// Only the descriptor is closed here; a memory image is merely pointed to and stays the caller's.
ByteSource::~ByteSource() {
    if (fd >= 0) ::close(fd);
}

void injectReadFault(std::int64_t bytes) { gReadFault = bytes; }

std::int64_t injectedReadFault() { return gReadFault; }

// Works like pread: it leaves the descriptor's own offset alone, may return fewer bytes than
// asked, 0 at the end of the file, or -1 with errno set. A negative failAfter turns the injected
// fault off.
long preadFile(int fd, void* out, std::size_t size, std::int64_t position, std::int64_t failAfter) {
    if (failAfter >= 0) {
        if (position >= failAfter) {
            errno = EIO;
            return -1;
        }
        if (std::int64_t(size) > failAfter - position) size = std::size_t(failAfter - position);
    }
    for (;;) {
        ssize_t n = ::pread(fd, out, size, off_t(position));
        if (n < 0 && errno == EINTR) continue;
        return long(n);
    }
}

namespace {

// Any earlier input of `in` is closed and its state forgotten first.
bool openFile(ByteSource& in, const char* path, bool allowGzip) {
    // The assignment from open below replaces the closed descriptor before any return, so it
    // cannot be closed twice.
    if (in.fd >= 0) ::close(in.fd);
    in.memory = nullptr;
    in.memorySize = 0;
    in.rawSize = in.rawPosition = 0;
    in.gzip = false;
    in.status = InputStatus::ok;
    in.readErrno = 0;
    in.stream.reset();
    in.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return false;
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;  // a device or a pipe: no size, no random access
        return false;
    }
    in.rawSize = st.st_size;
    in.failAfter = gReadFault;
    if (!detectGzip(in, allowGzip)) {
        // An injected fault sets readErrno but not errno, so it is copied for callers that report
        // errno.
        if (in.readErrno) errno = in.readErrno;
        return false;
    }
    return true;
}

}  // namespace

bool openByteSource(ByteSource& in, const char* path) { return openFile(in, path, true); }

bool openByteSourcePlain(ByteSource& in, const char* path) { return openFile(in, path, false); }

const char* inputFailureText(const ByteSource& in) {
    switch (in.status) {
    case InputStatus::corruptGzip: return "the gzip data is corrupt";
    case InputStatus::truncatedGzip: return "the gzip data ends early";
    case InputStatus::readError: {
        // One buffer per thread: the text holds until the next read error is formatted on the same
        // thread.
        thread_local char text[160];
        std::snprintf(text, sizeof text, "read error: %s", std::strerror(in.readErrno ? in.readErrno : EIO));
        return text;
    }
    default: return "read error";
    }
}

// The bytes are not copied, so `data` must outlive the reads from `in`. Injected faults do not
// apply here.
void openByteSourceMemory(ByteSource& in, const std::uint8_t* data, std::size_t size) {
    in.memory = data;
    in.memorySize = size;
    in.rawSize = std::int64_t(size);
    (void)detectGzip(in);
}

std::size_t readByteSource(ByteSource& in, std::uint8_t* out, std::size_t size) {
    if (in.status != InputStatus::ok || size == 0) return 0;
    // ISA-L counts output in 32 bits, so one call gives at most 1 GiB; callers must expect short
    // reads and loop.
    if (size > (1u << 30)) size = 1u << 30;
    std::size_t n = in.gzip ? readGzip(in, out, size) : readRaw(in, out, size);
    if (n == 0 && in.status == InputStatus::ok) in.status = InputStatus::end;
    return n;
}

bool seekByteSource(ByteSource& in, std::int64_t position) {
    if (in.gzip || position < 0 || position > in.rawSize) return false;
    // Reaching the end is undone by a seek, while read errors are kept. Seeking to rawSize itself
    // is allowed, and the next read then reports the end.
    if (in.status == InputStatus::end) in.status = InputStatus::ok;
    if (in.status != InputStatus::ok) return false;
    if (!in.memory && ::lseek(in.fd, position, SEEK_SET) != position) return false;
    in.rawPosition = position;
    return true;
}

bool readByteSourceAt(ByteSource& in, std::int64_t position, std::uint8_t* out, std::size_t size) {
    // Comparing with the bytes left avoids overflow in position + size: with rawSize 100 and
    // position 90, 10 bytes pass and 11 are refused.
    if (in.gzip || position < 0 || position > in.rawSize || std::int64_t(size) > in.rawSize - position) return false;
    if (in.memory) {
        std::memcpy(out, in.memory + position, size);
        return true;
    }
    std::size_t got = 0;
    // preadFile may return less than asked, so the rest is fetched in turn; 0 means the file now
    // ends earlier than when it was opened. On failure `out` may be partly written.
    while (got < size) {
        long n = preadFile(in.fd, out + got, size - got, position + std::int64_t(got), in.failAfter);
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return true;
}

namespace {

// Hashes bytes [from, to) of `fd` into `sha`; false when they cannot all be read.
bool hashFileRange(int fd, std::int64_t from, std::int64_t to, Sha1& sha) {
    std::vector<unsigned char> buf(std::size_t(256) << 10);
    while (from < to) {
        std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(buf.size()), to - from));
        long got = preadFile(fd, buf.data(), want, from, -1);
        if (got <= 0) return false;
        sha.update(buf.data(), std::size_t(got));
        from += got;
    }
    return true;
}

}  // namespace

// `hashed` is the length of the file prefix already in the SHA-1, which must be fed in order. With
// hashed 100, a read of 50 bytes at 80 skips 20 and adds 30. A read starting beyond 100 first has
// the gap read from the file, unless it exceeds kGapBytes; then the read is ignored and left to
// finishReadHash.
void hashRead(ReadHash& hash, int fd, std::int64_t position, const void* data, std::size_t size) {
    if (hash.failed) return;
    const std::int64_t end = position + std::int64_t(size);
    if (end <= hash.hashed || position > hash.hashed + ReadHash::kGapBytes) return;
    if (position > hash.hashed) {
        if (!hashFileRange(fd, hash.hashed, position, hash.sha)) {
            // Part of the gap may already be in the SHA-1, so the state no longer matches `hashed`
            // and cannot be continued.
            hash.failed = true;
            return;
        }
        hash.hashed = position;
    }
    hash.sha.update(static_cast<const unsigned char*>(data) + (hash.hashed - position), std::size_t(end - hash.hashed));
    hash.hashed = end;
}

std::string finishReadHash(ReadHash& hash, const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    // A file shorter than the hashed prefix cannot be the one that was read, so no digest is
    // given.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= hash.hashed;
    // After a failed gap the whole file is hashed again from 0; otherwise only the part beyond
    // `hashed` is read.
    if (ok && hash.failed) {
        hash.sha = Sha1();
        hash.hashed = 0;
    }
    ok = ok && hashFileRange(fd, hash.hashed, std::int64_t(st.st_size), hash.sha);
    ::close(fd);
    return ok ? hash.sha.hexDigest() : std::string();
}
