#include "spectra/ZlibBlock.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

struct ZlibInflater {
    inflate_state isal;
    z_stream zs{};
    bool zlibReady = false;  // zs initialised (inflateInit succeeded)
};

void ZlibInflaterFree::operator()(ZlibInflater* inflater) const {
    if (inflater && inflater->zlibReady) inflateEnd(&inflater->zs);
    delete inflater;
}

namespace {

// Largest piece handed to either library in one go (their counts are 32-bit).
constexpr std::size_t kPiece = std::size_t(1) << 30;

ZlibInflater* inflaterOf(ZlibInflaterHandle& inflater) {
    if (!inflater) inflater.reset(new (std::nothrow) ZlibInflater);
    return inflater.get();
}

// The header checks of zlib's inflate with the default window: a multiple of
// 31, method 8 (deflate), a window of at most 32 KiB, and no preset
// dictionary (which uncompress cannot give, so it refuses the block).
bool headerAsZlibWants(const unsigned char* src, std::size_t srcLen) {
    if (srcLen < 2) return false;
    const unsigned cmf = src[0], flg = src[1];
    return (cmf * 256 + flg) % 31 == 0 && (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0;
}

// LSB-first bit reader over the deflate data after the zlib header.
struct BitReader {
    const unsigned char* p;
    std::size_t len;
    std::size_t bit = 0;
    // False when the data holds fewer than n more bits.
    bool has(unsigned n) const { return bit + n <= len * 8; }
    // The next n bits (n <= 16) without taking them; bits past the end read as 0.
    unsigned peek(unsigned n) const {
        const std::size_t at = bit >> 3;
        std::uint64_t w = 0;
        if (at + 8 <= len) {
            std::memcpy(&w, p + at, 8);
        } else {
            for (std::size_t i = at; i < len; ++i) w |= std::uint64_t(p[i]) << (8 * (i - at));
        }
        return unsigned(w >> (bit & 7)) & ((1u << n) - 1);
    }
    unsigned take(unsigned n) {  // has(n) checked by the caller
        const unsigned v = peek(n);
        bit += n;
        return v;
    }
};

// zlib's rule for a set of code lengths (1..maxBits, 0 for unused symbols):
// not over-subscribed, and complete unless `incompleteSingle` allows one code
// of length 1 (literal/length and distance codes); no code at all is allowed
// for distances only (`emptyOk`).
bool codeSetAsZlibWants(const unsigned char* lens, unsigned n, unsigned maxBits, bool incompleteSingle, bool emptyOk) {
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
    unsigned max = maxBits;
    while (max >= 1 && count[max] == 0) --max;
    if (max == 0) return emptyOk;
    int left = 1;
    for (unsigned len = 1; len <= maxBits; ++len) {
        left = left * 2 - int(count[len]);
        if (left < 0) return false;  // over-subscribed
    }
    return left == 0 || (incompleteSingle && max == 1);
}

// True when the stream is one final deflate block whose header zlib accepts.
// ISA-L, unlike zlib, decodes with incomplete and over-subscribed Huffman
// codes; with this check passed, ISA-L and zlib accept the same streams (no
// other difference shows on random or damaged streams). A stream of several
// blocks is left to zlib: finding its later headers takes a full decode.
bool singleBlockAsZlibWants(const unsigned char* data, std::size_t len) {
    BitReader in{data, len};
    if (!in.has(3)) return false;
    const unsigned final = in.take(1), type = in.take(2);
    if (!final || type == 3) return false;
    if (type != 2) return true;  // stored or fixed codes
    if (!in.has(14)) return false;
    const unsigned nlen = in.take(5) + 257, ndist = in.take(5) + 1, ncode = in.take(4) + 4;
    if (nlen > 286 || ndist > 30) return false;
    static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned char codeLens[19] = {};
    if (!in.has(3 * ncode)) return false;
    for (unsigned i = 0; i < ncode; ++i) codeLens[kOrder[i]] = static_cast<unsigned char>(in.take(3));
    if (!codeSetAsZlibWants(codeLens, 19, 7, false, false)) return false;
    // Decoding table of the code-length code: 7 bits, reversed canonical codes.
    unsigned char symbolOf[128], lengthOf[128];
    {
        unsigned count[8] = {}, next[8] = {};
        for (unsigned char l : codeLens) ++count[l];
        count[0] = 0;
        for (unsigned l = 1, code = 0; l <= 7; ++l) next[l] = code = (code + count[l - 1]) << 1;
        for (unsigned sym = 0; sym < 19; ++sym) {
            const unsigned l = codeLens[sym];
            if (!l) continue;
            unsigned code = next[l]++, rev = 0;
            for (unsigned i = 0; i < l; ++i) rev |= (code >> i & 1) << (l - 1 - i);
            for (unsigned fill = rev; fill < 128; fill += 1u << l) {
                symbolOf[fill] = static_cast<unsigned char>(sym);
                lengthOf[fill] = static_cast<unsigned char>(l);
            }
        }
    }
    unsigned char lens[286 + 30] = {};
    for (unsigned i = 0; i < nlen + ndist;) {
        const unsigned next = in.peek(7);
        const unsigned sym = symbolOf[next], l = lengthOf[next];
        if (!in.has(l)) return false;
        in.bit += l;
        unsigned value = 0, repeat = 1;
        if (sym < 16) {
            value = sym;
        } else if (sym == 16) {
            if (i == 0 || !in.has(2)) return false;
            value = lens[i - 1];
            repeat = 3 + in.take(2);
        } else {
            const unsigned extra = sym == 17 ? 3 : 7;
            if (!in.has(extra)) return false;
            repeat = (sym == 17 ? 3 : 11) + in.take(extra);
        }
        if (i + repeat > nlen + ndist) return false;
        while (repeat--) lens[i++] = static_cast<unsigned char>(value);
    }
    if (lens[256] == 0) return false;  // no end-of-block code
    return codeSetAsZlibWants(lens, nlen, 15, true, false) && codeSetAsZlibWants(lens + nlen, ndist, 15, true, true);
}

// ISA-L's verdict: true only when the stream ends, its Adler-32 matches and
// exactly `size` bytes came out. False says nothing about zlib's verdict.
bool isalInflateExact(inflate_state& s, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                      std::size_t size) {
    if (srcLen > kPiece || size > kPiece) return false;  // left to zlib
    unsigned char spare[1];
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
    s.next_in = const_cast<unsigned char*>(src);
    s.avail_in = std::uint32_t(srcLen);
    s.next_out = size ? dst : spare;
    s.avail_out = std::uint32_t(size);
    int rc = isal_inflate(&s);
    if (rc == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH && s.avail_out == 0) {
        // The output is full but the stream may still end (its end-of-block
        // code and trailer are left): one byte more of room tells.
        s.next_out = spare;
        s.avail_out = 1;
        rc = isal_inflate(&s);
        if (s.avail_out != 1) return false;  // longer than `size`
    }
    return rc == ISAL_DECOMP_OK && s.block_state == ISAL_BLOCK_FINISH && s.total_out == size;
}

// zlib's verdict, as uncompress gives it into a buffer of `size` bytes. One
// stream is kept and reset per block, which spares uncompress's allocation of
// a state and window per block; Z_FINISH spares the copy into the window.
bool zlibInflateExact(ZlibInflater& z, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                      std::size_t size) {
    z_stream& zs = z.zs;
    if (!z.zlibReady) {
        zs = z_stream{};
        if (inflateInit(&zs) != Z_OK) return false;
        z.zlibReady = true;
    } else if (inflateReset(&zs) != Z_OK) {
        return false;
    }
    unsigned char spare = 0;  // zlib wants an output pointer even for no output
    std::size_t inLeft = srcLen, outLeft = size;
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = 0;
    zs.next_out = size ? dst : &spare;
    zs.avail_out = 0;
    for (;;) {
        if (zs.avail_in == 0 && inLeft > 0) {
            const std::size_t piece = std::min(inLeft, kPiece);
            zs.avail_in = uInt(piece);
            inLeft -= piece;
        }
        if (zs.avail_out == 0 && outLeft > 0) {
            const std::size_t piece = std::min(outLeft, kPiece);
            zs.avail_out = uInt(piece);
            outLeft -= piece;
        }
        const int rc = inflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // damaged, or a dictionary wanted
        // Go on only while a piece of input or of room is still to be given.
        const bool moreIn = zs.avail_in == 0 && inLeft > 0;
        const bool moreOut = zs.avail_out == 0 && outLeft > 0;
        if (!moreIn && !moreOut) return false;  // the stream stops short or is longer
    }
    return std::uint64_t(zs.total_out) == std::uint64_t(size);
}

}  // namespace

bool inflateZlibExact(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                      std::size_t size) {
    ZlibInflater* z = inflaterOf(inflater);
    if (!z) return false;
    if (headerAsZlibWants(src, srcLen) && singleBlockAsZlibWants(src + 2, srcLen - 2) &&
        isalInflateExact(z->isal, src, srcLen, dst, size))
        return true;
    return zlibInflateExact(*z, src, srcLen, dst, size);
}

bool zlibInflatesTo(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen, std::size_t size) {
    ZlibInflater* z = inflaterOf(inflater);
    if (!z) return false;
    z_stream& zs = z->zs;
    if (!z->zlibReady) {
        zs = z_stream{};
        if (inflateInit(&zs) != Z_OK) return false;
        z->zlibReady = true;
    } else if (inflateReset(&zs) != Z_OK) {
        return false;
    }
    unsigned char scratch[1 << 15];
    std::size_t inLeft = srcLen;
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = 0;
    for (;;) {
        if (zs.avail_in == 0 && inLeft > 0) {
            const std::size_t piece = std::min(inLeft, kPiece);
            zs.avail_in = uInt(piece);
            inLeft -= piece;
        }
        zs.next_out = scratch;
        zs.avail_out = sizeof scratch;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (std::uint64_t(zs.total_out) > std::uint64_t(size)) return false;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // Stuck: no input left to give while the room was not used up.
        if (zs.avail_out != 0 && zs.avail_in == 0 && inLeft == 0) return false;
    }
    return std::uint64_t(zs.total_out) == std::uint64_t(size);
}

bool inflateZlibExactReference(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                               unsigned char* dst, std::size_t size) {
    ZlibInflater* z = inflaterOf(inflater);
    return z && zlibInflateExact(*z, src, srcLen, dst, size);
}
