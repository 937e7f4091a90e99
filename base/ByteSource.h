#pragma once
// The bytes of an input file: a plain file read with large read() calls, or a
// gzip file (detected by its magic bytes, not its name) inflated as a stream
// without a decompressed copy on disk. A memory image can stand in for the
// file (tests, fuzzing). Positions count uncompressed bytes from 0.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Sha1.h"

enum class InputStatus { ok, end, readError, corruptGzip, truncatedGzip };

struct ReadHash;      // below
struct GzipInflater;  // base/ByteSource.cpp: the inflate state of a gzip input
struct GzipInflaterFree {
    void operator()(GzipInflater* z) const;
};

struct ByteSource {
    int fd = -1;                          // owned plain or gzip file, or -1
    const std::uint8_t* memory = nullptr; // memory image instead of a file
    std::size_t memorySize = 0;
    std::int64_t rawSize = 0;     // size of the file (or image) in bytes, compressed for gzip
    std::int64_t rawPosition = 0; // bytes of the file (or image) consumed so far
    bool gzip = false;
    InputStatus status = InputStatus::ok;
    int readErrno = 0;            // errno of the failed read, for the message
    std::int64_t failAfter = -1;  // test seam: raw reads fail beyond this many bytes (-1: never)
    ReadHash* readHash = nullptr; // takes the file's bytes as they are read, when its checksum is wanted

    // gzip state: the inflater and compressed bytes waiting for it.
    std::unique_ptr<GzipInflater, GzipInflaterFree> stream;
    std::vector<std::uint8_t> compressed;

    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ~ByteSource();
};

// Test seam for the read-error path of every reader: inputs opened by path
// after this call fail (EIO) once `bytes` bytes of the file have been read,
// as a disk error would. -1 turns it off. Not for use outside tests.
void injectReadFault(std::int64_t bytes);
// The fault armed by injectReadFault (-1 when none); readers that read a file
// by their own means (pread) apply it with preadFile.
std::int64_t injectedReadFault();
// pread of up to `size` bytes at `position`, EINTR retried; fails (returns
// -1, errno EIO) for bytes at or beyond `failAfter` when that is not -1.
long preadFile(int fd, void* out, std::size_t size, std::int64_t position, std::int64_t failAfter);

// Opens `path` (closing what `input` had open); false when it cannot be
// opened or read (a directory fails here; errno says why).
[[nodiscard]] bool openByteSource(ByteSource& input, const char* path);
// Uses `size` bytes at `data`, which must outlive the input.
void openByteSourceMemory(ByteSource& input, const std::uint8_t* data, std::size_t size);
// Opens `path` without looking for gzip: the bytes as they are on disk.
[[nodiscard]] bool openByteSourcePlain(ByteSource& input, const char* path);
// Reads up to `size` bytes; 0 at the end or after a failure, which `status` tells apart.
std::size_t readByteSource(ByteSource& input, std::uint8_t* out, std::size_t size);
// Plain inputs only: continues at uncompressed position `position` (0..rawSize).
[[nodiscard]] bool seekByteSource(ByteSource& input, std::int64_t position);
// Reads `size` bytes at `position` of a plain input without moving it; false
// when they are not all there.
[[nodiscard]] bool readByteSourceAt(ByteSource& input, std::int64_t position, std::uint8_t* out, std::size_t size);
// The reason of a failed input, for a message: "read error: <strerror>",
// "the gzip data is corrupt", "the gzip data ends early".
const char* inputFailureText(const ByteSource& input);

// SHA-1 of a file made from the bytes a reader reads anyway, so that the
// file is not read a second time for it. A piece read where the hash has got
// to goes into it (the part already hashed is passed over); a short way
// ahead, the bytes skipped are read from the file first; pieces further on
// are left for finishReadHash, which reads the rest of the file.
struct ReadHash {
    static constexpr std::int64_t kGapBytes = std::int64_t(4) << 20;  // skipped bytes read at once, at most
    Sha1 sha;
    std::int64_t hashed = 0;  // bytes from the start of the file hashed so far
    bool failed = false;      // a skipped piece could not be read: finishing hashes the whole file
};

// `size` bytes at `position` of the file open as `fd`, as a reader read them.
void hashRead(ReadHash& hash, int fd, std::int64_t position, const void* data, std::size_t size);
// The 40 hex digits of the whole file `path`, from what `hash` holds and
// the rest of the file; empty when it cannot be read.
std::string finishReadHash(ReadHash& hash, const char* path);
