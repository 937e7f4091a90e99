#pragma once
// Inflation of one zlib block whose inflated size is known beforehand: the
// peak blocks of .cms1/.cms2 files and the zlib peak arrays of mzXML files.
//
// A block is accepted exactly when zlib's uncompress, given an output buffer
// of the expected size, returns Z_OK and fills it: one complete zlib stream
// (header, deflate data, Adler-32 trailer) that inflates to exactly that many
// bytes; bytes after the stream are ignored. ISA-L inflates (about 1.5 times
// as fast as zlib on peak blocks) a stream of one deflate block whose zlib
// and Huffman headers zlib accepts; every other stream, and every one that
// ISA-L refuses, is inflated by zlib, whose verdict then holds.

#include <cstddef>
#include <memory>

struct ZlibInflater;  // ISA-L's state and a zlib stream, kept for the next block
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

// The same verdict without keeping the output (zlib, into a small scratch
// buffer): lets a caller make sure that a block really gives `size` bytes
// before a size read from a file makes it allocate them.
[[nodiscard]] bool zlibInflatesTo(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                                  std::size_t size);

// zlib alone, with the same contract: the reference for the fast path.
[[nodiscard]] bool inflateZlibExactReference(ZlibInflaterHandle& inflater, const unsigned char* src,
                                             std::size_t srcLen, unsigned char* dst, std::size_t size);
