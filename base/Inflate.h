#pragma once
// Inflation of zlib streams held whole in memory: the peak blocks of
// .cms1/.cms2 files and the zlib peak arrays of mzXML and mzML files.
//
// Acceptance is zlib's. A stream is accepted exactly when zlib's inflate,
// given the whole input and an output buffer of the allowed size, reaches the
// stream's end with a matching Adler-32: a zlib header that inflate accepts
// (no preset dictionary), deflate blocks it can decode, and no more output
// than allowed; bytes after the stream are ignored. A purpose-built decoder
// (tables built per block, one pass into the caller's buffer) inflates the
// streams it can prove whole: complete Huffman codes, every symbol and
// distance valid, the checksum matching. Anything else (a damaged stream, the
// rare incomplete code that zlib allows, a gzip wrapper) is inflated by zlib
// itself, whose verdict then holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Deflate cannot expand data by more than this factor (a 258-byte match costs
// at least two bits), so a stream of L bytes never inflates to more than
// L * kMaxInflateRatio bytes: bounds a count read from a file before it sizes
// a buffer.
inline constexpr std::size_t kMaxInflateRatio = 1032;

struct ZlibInflater;  // decoding tables and a zlib stream, kept for the next block
struct ZlibInflaterFree {
    void operator()(ZlibInflater* inflater) const;
};
using ZlibInflaterHandle = std::unique_ptr<ZlibInflater, ZlibInflaterFree>;

// True when `src` (srcLen bytes) begins with a zlib stream that inflates to
// exactly `size` bytes; they are then in dst[0, size). dst has room for
// `size` bytes and may be written even when the block is refused. The state
// is made on first use and reused; false when it cannot be allocated.
[[nodiscard]] bool inflateZlibExact(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                                    unsigned char* dst, std::size_t size);

// Two streams, each as inflateZlibExact has it, decoded together (faster
// than one after the other): the verdict on each, given independently.
struct InflatedPair {
    bool first = false;
    bool second = false;
};
[[nodiscard]] InflatedPair inflateZlibExactPair(ZlibInflaterHandle& inflater, const unsigned char* srcA,
                                                std::size_t lenA, unsigned char* dstA, std::size_t sizeA,
                                                const unsigned char* srcB, std::size_t lenB, unsigned char* dstB,
                                                std::size_t sizeB);

// Any number of streams, each as inflateZlibExact has it, decoded two at a
// time in the order given (when one is done the next takes its place):
// each job's `accepted` is the verdict on it. False, with every job
// refused, when the state cannot be allocated.
struct InflateJob {
    const unsigned char* src = nullptr;
    std::size_t srcLen = 0;
    unsigned char* dst = nullptr;
    std::size_t size = 0;
    bool accepted = false;
};
bool inflateZlibExactJobs(ZlibInflaterHandle& inflater, InflateJob* jobs, std::size_t count);

// The same verdict without keeping the output (zlib, into a small scratch
// buffer): lets a caller make sure that a block really gives `size` bytes
// before a size read from a file makes it allocate them.
[[nodiscard]] bool zlibInflatesTo(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                                  std::size_t size);

// The purpose-built decoder alone: true only for a stream it proves whole,
// which zlib then accepts with the same bytes; false says nothing about
// zlib's verdict. For tests and benchmarks.
[[nodiscard]] bool inflateZlibFastPath(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                                       unsigned char* dst, std::size_t size);

// zlib alone, with the same contract: the reference for the fast path.
[[nodiscard]] bool inflateZlibExactReference(ZlibInflaterHandle& inflater, const unsigned char* src,
                                             std::size_t srcLen, unsigned char* dst, std::size_t size);

enum class InflateStatus {
    ok,
    tooLong,    // the stream gives more than `limit` bytes
    truncated,  // the input ends before the stream does
    corrupt,    // anything else zlib refuses (a bad header, code, distance or checksum)
    noMemory,
};

// A zlib or gzip stream of unknown inflated size, at most `limit` bytes:
// `out` holds the inflated bytes on `ok` and is otherwise unspecified.
[[nodiscard]] InflateStatus inflateUpTo(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                                        std::size_t limit, std::vector<std::uint8_t>& out);
