#include "base/Inflate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "base/ByteOrder.h"

namespace {

// One entry of a decoding table, as one word: bits 0-7 the bits to take
// (the code's length; for a link the root bits; in a subtable the rest of
// the code), bits 8-15 the kind, bits 16-30 the value (literal byte, base
// length or distance, or a subtable's first entry), bit 31 set for a
// literal alone, so that the most common test is one of the sign. The length
// in the low bits lets the decoder shift the bit buffer by the entry itself.
using Entry = std::uint32_t;

constexpr unsigned kLiteral = 0x80;  // kinds; 0 to 13 are matches with that many extra bits
constexpr unsigned kEnd = 0x81;
constexpr unsigned kInvalid = 0x82;
constexpr unsigned kLink = 0x40;  // | the subtable's index bits
constexpr Entry kLiteralFlag = 0x80000000u;

constexpr Entry makeEntry(unsigned value, unsigned bits, unsigned kind) {
    return value << 16 | kind << 8 | bits | (kind == kLiteral ? kLiteralFlag : 0);
}
constexpr unsigned bitsOf(Entry e) { return e & 0xff; }
constexpr unsigned kindOf(Entry e) { return (e >> 8) & 0xff; }
constexpr unsigned valueOf(Entry e) { return (e >> 16) & 0x7fff; }
constexpr bool isLiteral(Entry e) { return std::int32_t(e) < 0; }
constexpr unsigned char literalOf(Entry e) { return static_cast<unsigned char>(e >> 16); }

constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
static_assert(kLitRoot <= 10 && kDistRoot <= 10, "tables index at most 10 bits (kReversed10)");
constexpr unsigned kMaxLitSymbols = 288;
constexpr unsigned kMaxDistSymbols = 32;
// Root table plus at most one subtable of 2^(15 - root) entries per symbol.
constexpr std::size_t kLitTableSize = (1u << kLitRoot) + kMaxLitSymbols * (1u << (15 - kLitRoot));
constexpr std::size_t kDistTableSize = (1u << kDistRoot) + kMaxDistSymbols * (1u << (15 - kDistRoot));

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr Entry litBase(unsigned sym) {
    if (sym < 256) return makeEntry(sym, 0, kLiteral);
    if (sym == 256) return makeEntry(0, 0, kEnd);
    if (sym < 286) return makeEntry(kLengthBase[sym - 257], 0, kLengthExtra[sym - 257]);
    return makeEntry(0, 0, kInvalid);  // 286 and 287: codes of the fixed table no stream may use
}

constexpr Entry distBase(unsigned sym) {
    if (sym < 30) return makeEntry(kDistBase[sym], 0, kDistExtra[sym]);
    return makeEntry(0, 0, kInvalid);
}

template <Entry (*base)(unsigned), unsigned n>
constexpr std::array<Entry, n> makeBaseEntries() {
    std::array<Entry, n> t{};
    for (unsigned sym = 0; sym < n; ++sym) t[sym] = base(sym);
    return t;
}
// The entries of each symbol without their bits.
constexpr std::array<Entry, kMaxLitSymbols> kLitEntries = makeBaseEntries<litBase, kMaxLitSymbols>();
constexpr std::array<Entry, kMaxDistSymbols> kDistEntries = makeBaseEntries<distBase, kMaxDistSymbols>();

Entry litEntry(unsigned sym, unsigned bits) { return kLitEntries[sym] | bits; }
Entry distEntry(unsigned sym, unsigned bits) { return kDistEntries[sym] | bits; }

// An entry of the code-length code takes the code and its repeat bits in
// one shift. Kind: the code's length, and the repeat bits above bit 4.
// Value: the length given (bits 0-3), the repeat count without its bits
// (bits 4-7), and bit 12 when the previous length is repeated.
constexpr unsigned kRepeatPrevious = 0x1000;
Entry codeLengthEntry(unsigned sym, unsigned bits) {
    if (sym < 16) return makeEntry(sym | 1u << 4, bits, bits);
    if (sym == 16) return makeEntry(kRepeatPrevious | 3u << 4, bits + 2, bits | 2u << 4);
    if (sym == 17) return makeEntry(3u << 4, bits + 3, bits | 3u << 4);
    return makeEntry(11u << 4, bits + 7, bits | 7u << 4);
}

constexpr std::array<std::uint16_t, 1024> makeReversed10() {
    std::array<std::uint16_t, 1024> t{};
    for (unsigned v = 0; v < 1024; ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 10; ++b) r |= (v >> b & 1) << (9 - b);
        t[v] = std::uint16_t(r);
    }
    return t;
}
// The 10 bits of an index reversed: a code of at most 10 bits, placed at the
// top of the index, comes out reversed in the low bits.
constexpr std::array<std::uint16_t, 1024> kReversed10 = makeReversed10();

unsigned reverseBits(unsigned code, unsigned length) {
    unsigned x = code;
    x = ((x & 0x5555u) << 1) | ((x >> 1) & 0x5555u);
    x = ((x & 0x3333u) << 2) | ((x >> 2) & 0x3333u);
    x = ((x & 0x0f0fu) << 4) | ((x >> 4) & 0x0f0fu);
    x = ((x & 0x00ffu) << 8) | ((x >> 8) & 0x00ffu);
    return x >> (16 - length);
}

// A decoding table for code lengths lens[0, n) (0: no code): `rootBits`
// index bits, the codes longer than that through subtables. Only complete
// codes are built (every bit pattern a symbol), so no entry needs a default;
// false for any other set, which the caller leaves to zlib.
template <Entry (*entryOf)(unsigned, unsigned)>
bool buildTable(const std::uint8_t* lens, unsigned n, unsigned rootWanted, Entry* table, unsigned& rootBits) {
    // The symbols in four quarters, each with its own tallies and offsets,
    // so that runs of one length do not wait on each other.
    const unsigned quarter = (n + 3) / 4;
    auto lengthOf = [&](unsigned sym) { return sym < n ? unsigned(lens[sym < n ? sym : 0]) : 0u; };
    unsigned tally[4][16] = {};
    for (unsigned j = 0; j < quarter; ++j)
        for (unsigned q = 0; q < 4; ++q) ++tally[q][lengthOf(q * quarter + j)];
    unsigned count[16];
    for (unsigned len = 0; len < 16; ++len) count[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
    count[0] = 0;
    unsigned max = 15;
    while (max > 0 && count[max] == 0) --max;
    if (max == 0) return false;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = 2 * left - int(count[len]);
        if (left < 0) return false;  // over-subscribed
    }
    if (left != 0) return false;  // incomplete
    const unsigned root = std::min(rootWanted, max);
    rootBits = root;

    // Symbols sorted by length, then by value; those without a code go
    // after the others, where nothing reads them.
    unsigned offset[4][16];
    unsigned at = 0;
    for (unsigned len = 1; len < 16; ++len)
        for (unsigned q = 0; q < 4; ++q) {
            offset[q][len] = at;
            at += tally[q][len];
        }
    for (unsigned q = 0; q < 4; ++q) {
        offset[q][0] = at;
        at += tally[q][0];
    }
    std::uint16_t sorted[kMaxLitSymbols + 4];
    for (unsigned j = 0; j < quarter; ++j)
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned sym = q * quarter + j;
            sorted[offset[q][lengthOf(sym)]++] = std::uint16_t(sym);
        }

    // Codes up to the root length: each length's codes go into a table of
    // 2^len entries, which is then doubled, so every entry is written once
    // per doubling rather than once per code.
    unsigned code = 0, i = 0;
    std::size_t size = 1;
    for (unsigned len = 1; len <= root; ++len) {
        std::memcpy(table + size, table, size * sizeof(Entry));
        size *= 2;
        for (unsigned k = 0; k < count[len]; ++k, ++code, ++i)
            table[kReversed10[code << (10 - len)]] = entryOf(sorted[i], len);
        code <<= 1;
    }
    if (max == root) return true;
    // Longer codes: one subtable of 2^(max - root) entries per root prefix.
    const unsigned subBits = max - root;
    unsigned nextSub = 1u << root, lastPrefix = ~0u, subStart = 0;
    for (unsigned len = root + 1; len <= max; ++len) {
        for (unsigned k = 0; k < count[len]; ++k, ++code, ++i) {
            const unsigned rev = reverseBits(code, len);
            const unsigned prefix = rev & ((1u << root) - 1);
            if (prefix != lastPrefix) {
                lastPrefix = prefix;
                subStart = nextSub;
                nextSub += 1u << subBits;
                table[prefix] = makeEntry(subStart, root, kLink | subBits);
            }
            const unsigned rest = len - root;
            const Entry e = entryOf(sorted[i], rest);
            for (unsigned slot = rev >> root; slot < (1u << subBits); slot += 1u << rest) table[subStart + slot] = e;
        }
        code <<= 1;
    }
    return true;
}

struct FixedTables {
    Entry lit[kLitTableSize] = {};
    Entry dist[kDistTableSize] = {};
    unsigned litRoot = 0, distRoot = 0;
    FixedTables() {
        std::uint8_t lens[kMaxLitSymbols];
        for (unsigned i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        (void)buildTable<litEntry>(lens, 288, kLitRoot, lit, litRoot);
        std::uint8_t dlens[32];
        std::fill(dlens, dlens + 32, std::uint8_t(5));
        (void)buildTable<distEntry>(dlens, 32, kDistRoot, dist, distRoot);
    }
};

const FixedTables& fixedTables() {
    static const FixedTables tables;
    return tables;
}

// LSB-first bit reader. Past the end of the input it reads zero bytes and
// counts them; a stream that takes any of them is cut short.
struct BitReader {
    const unsigned char* p;
    const unsigned char* end;
    std::uint64_t buf = 0;
    unsigned count = 0;    // valid bits in buf
    unsigned overrun = 0;  // zero bytes put in buf past the end

    void refill() {
        if (end - p >= 8) {
            buf |= loadLittle<std::uint64_t>(p) << count;
            p += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count < 56) {
                if (p < end) buf |= std::uint64_t(*p++) << count;
                else ++overrun;
                count += 8;
            }
        }
    }
    unsigned peek(unsigned n) const { return unsigned(buf & ((std::uint64_t(1) << n) - 1)); }
    void drop(unsigned n) {
        buf >>= n;
        count -= n;
    }
    unsigned take(unsigned n) {
        const unsigned v = peek(n);
        drop(n);
        return v;
    }
    // True while no bit past the end has been taken.
    bool whole() const { return overrun * 8 <= count; }
    // To the next byte boundary; the position of the first byte not taken,
    // with the buffer emptied. Null when bits past the end were taken.
    const unsigned char* align() {
        drop(count & 7);
        if (!whole()) return nullptr;
        const unsigned char* at = p - (count / 8 - overrun);
        buf = 0;
        count = 0;
        overrun = 0;
        return at;
    }
};

enum class Outcome { done, tooLong, refused };

// Entry for the next code of `table` (root index bits `mask`), its bits
// taken. At least 15 bits are in the buffer.
[[gnu::always_inline]] inline Entry decodeSymbol(BitReader& in, const Entry* table, unsigned mask) {
    Entry e = table[in.buf & mask];
    in.buf >>= e & 63;
    in.count -= bitsOf(e);
    // A literal is by far the most common entry: tested first.
    if (!isLiteral(e) && (kindOf(e) & 0xc0) == kLink) {
        e = table[valueOf(e) + (in.buf & ((1u << (kindOf(e) & 0x3f)) - 1))];
        in.buf >>= e & 63;
        in.count -= bitsOf(e);
    }
    return e;
}

// Copies a match of `length` bytes from `dist` back; room for 8 bytes more
// is known at `out` when `wide`.
inline unsigned char* copyMatch(unsigned char* out, unsigned dist, unsigned length, bool wide) {
    const unsigned char* from = out - dist;
    unsigned char* const stop = out + length;
    if (wide && dist >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < stop);
        return stop;
    }
    if (dist == 1) {
        std::memset(out, *from, length);
        return stop;
    }
    while (out < stop) *out++ = *from++;
    return stop;
}

// What one step of decoding codes gave.
enum class Step { more, blockEnd, tooLong, refused };

// More output than there is room for, unless it came from bits past the end
// (a stream cut short, which zlib names so).
inline Step longer(const BitReader& in) { return in.whole() ? Step::tooLong : Step::refused; }

// The match whose length code `e` was just taken: its length's extra bits,
// its distance and the copy. The bits it needs (33 at most) are held.
[[gnu::always_inline]] inline Step takeMatch(Entry e, BitReader& in, unsigned char*& out, unsigned char* outEnd,
                                             const unsigned char* dst, const Entry* dist, unsigned distMask) {
    const unsigned length = valueOf(e) + in.take(kindOf(e));
    const Entry d = decodeSymbol(in, dist, distMask);
    if (kindOf(d) >= 16) return Step::refused;
    const unsigned distance = valueOf(d) + in.take(kindOf(d));
    if (distance > std::size_t(out - dst)) return Step::refused;  // before the start
    if (std::size_t(outEnd - out) < length) return longer(in);
    out = copyMatch(out, distance, length, std::size_t(outEnd - out) >= std::size_t(length) + 8);
    return Step::more;
}

// One step through the codes of a block: a refill, then up to three
// literals or one match, or the end-of-block code.
[[gnu::always_inline]] inline Step step(BitReader& in, unsigned char*& out, unsigned char* outEnd, const unsigned char* dst,
                 const Entry* lit, unsigned litMask, const Entry* dist, unsigned distMask) {
    // 56 bits after a refill: a length code and its extra bits (20) and a
    // distance code and its extra bits (28).
    in.refill();
    if (in.overrun > 8) return Step::refused;
    Entry e = decodeSymbol(in, lit, litMask);
    if (kindOf(e) == kLiteral) {
        if (out == outEnd) return longer(in);
        *out++ = literalOf(e);
        // Two more literals fit in the bits left (41 or more).
        e = decodeSymbol(in, lit, litMask);
        if (kindOf(e) == kLiteral) {
            if (out == outEnd) return longer(in);
            *out++ = literalOf(e);
            e = decodeSymbol(in, lit, litMask);
            if (kindOf(e) == kLiteral) {
                if (out == outEnd) return longer(in);
                *out++ = literalOf(e);
                return Step::more;
            }
        }
        // A match after literals: its extra bits, distance code and
        // distance bits (33 at most) must all be there.
        if (kindOf(e) < 16 && in.count < 33) in.refill();
    }
    if (kindOf(e) == kEnd) return Step::blockEnd;
    if (kindOf(e) >= 16) return Step::refused;  // an invalid code
    return takeMatch(e, in, out, outEnd, dst, dist, distMask);
}

// Room for a fast step: 8 bytes of input for a refill without checks, and
// 3 bytes of output for three literals without checks.
inline bool roomForFastStep(const BitReader& in, const unsigned char* out, const unsigned char* outEnd) {
    return in.end - in.p >= 8 && outEnd - out >= 3;
}

// `step` where roomForFastStep holds: no bit past the end can be read, so
// the refill and the literals need no checks.
[[gnu::always_inline]] inline Step fastStep(BitReader& in, unsigned char*& out, unsigned char* outEnd, const unsigned char* dst,
                     const Entry* lit, unsigned litMask, const Entry* dist, unsigned distMask) {
    // The first code is looked up in the bits already held when they are
    // enough (the bits above `count` are zero, so an index needing more
    // would be wrong): the lookup need not wait for the refill's load.
    const unsigned held = in.count;
    Entry e = lit[in.buf & litMask];
    in.buf |= loadLittle<std::uint64_t>(in.p) << held;
    in.p += (63 - held) >> 3;
    in.count = held | 56;
    if (held < 10) e = lit[in.buf & litMask];  // roots are at most 10 bits
    if (isLiteral(e)) {
        in.buf >>= e & 63;
        in.count -= bitsOf(e);
        out[0] = literalOf(e);
        e = lit[in.buf & litMask];
        if (isLiteral(e)) {
            in.buf >>= e & 63;
            in.count -= bitsOf(e);
            out[1] = literalOf(e);
            e = lit[in.buf & litMask];
            if (isLiteral(e)) {
                in.buf >>= e & 63;
                in.count -= bitsOf(e);
                out[2] = literalOf(e);
                out += 3;
                return Step::more;
            }
            out += 2;
        } else {
            out += 1;
        }
    }
    in.buf >>= e & 63;
    in.count -= bitsOf(e);
    if ((kindOf(e) & 0xc0) == kLink) {
        e = lit[valueOf(e) + (in.buf & ((1u << (kindOf(e) & 0x3f)) - 1))];
        in.buf >>= e & 63;
        in.count -= bitsOf(e);
        if (isLiteral(e)) {
            if (out == outEnd) return longer(in);
            *out++ = literalOf(e);
            return Step::more;
        }
    }
    if (kindOf(e) == kEnd) return Step::blockEnd;
    if (kindOf(e) >= 16) return Step::refused;  // an invalid code
    // The length's extra bits, the distance code and its bits: 33 at most.
    if (in.count < 33) in.refill();
    return takeMatch(e, in, out, outEnd, dst, dist, distMask);
}

struct Tables {
    Entry lit[kLitTableSize] = {};
    Entry dist[kDistTableSize] = {};
};

// The code lengths of a dynamic block as they are read.
struct LengthReader {
    Entry codeTable[128];
    unsigned codeMask = 0;
    unsigned nlen = 0;
    unsigned total = 0;      // literal/length and distance lengths together
    unsigned i = 0;          // lengths read so far
    unsigned previous = 16;  // the last length; none yet: a repeat of it is refused
    // Lengths are stored eight at a time; a longer repeat is filled on.
    std::uint8_t lens[286 + 30 + 8];
};

// The counts of a dynamic block and its code-length code; false for
// anything zlib might see otherwise.
bool startLengths(BitReader& in, LengthReader& r) {
    in.refill();
    r.nlen = in.take(5) + 257;
    const unsigned ndist = in.take(5) + 1, ncode = in.take(4) + 4;
    if (r.nlen > 286 || ndist > 30) return false;
    r.total = r.nlen + ndist;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t codeLens[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        if (in.count < 3) in.refill();
        codeLens[kOrder[i]] = std::uint8_t(in.take(3));
    }
    unsigned codeRoot = 0;
    if (!buildTable<codeLengthEntry>(codeLens, 19, 7, r.codeTable, codeRoot)) return false;
    r.codeMask = (1u << codeRoot) - 1;
    return true;
}

// The next code of the lengths (a code and its repeat bits: 14 bits at
// most, which must be held); false for a repeat zlib refuses.
[[gnu::always_inline]] inline bool lengthStep(BitReader& in, LengthReader& r) {
    const Entry e = r.codeTable[in.buf & r.codeMask];
    const unsigned kind = kindOf(e), v = valueOf(e);
    if (kind < 16) {  // a length itself, the most common code
        in.drop(bitsOf(e));
        r.previous = v & 15;
        r.lens[r.i++] = std::uint8_t(r.previous);
        return true;
    }
    const unsigned extra = unsigned(in.buf >> (kind & 15)) & ((1u << (kind >> 4)) - 1);
    in.drop(bitsOf(e));
    const unsigned repeat = ((v >> 4) & 15) + extra;
    const unsigned value = v & kRepeatPrevious ? r.previous : v & 15;
    if (value > 15 || r.i + repeat > r.total) return false;
    const std::uint64_t eight = std::uint64_t(value) * 0x0101010101010101u;
    std::memcpy(r.lens + r.i, &eight, 8);
    if (repeat > 8) std::memset(r.lens + r.i + 8, int(value), repeat - 8);
    r.i += repeat;
    r.previous = value;
    return true;
}

// The lengths read to their end: the block's tables.
bool finishLengths(const BitReader& in, const LengthReader& r, Tables& t, unsigned& litRoot, unsigned& distRoot) {
    if (!in.whole() || r.lens[256] == 0) return false;
    return buildTable<litEntry>(r.lens, r.nlen, kLitRoot, t.lit, litRoot) &&
           buildTable<distEntry>(r.lens + r.nlen, r.total - r.nlen, kDistRoot, t.dist, distRoot);
}

// Reads the code lengths of a dynamic block and builds its tables; false for
// anything zlib might see otherwise.
bool readDynamicHeader(BitReader& reader, Tables& t, unsigned& litRoot, unsigned& distRoot) {
    BitReader in = reader;  // a local copy stays in registers
    LengthReader r;
    if (!startLengths(in, r)) return false;
    // A refill holds 56 bits or more: four codes with their repeat bits. A
    // refill every four codes is a branch the processor predicts.
    while (r.i < r.total) {
        in.refill();
        for (int k = 0; k < 4 && r.i < r.total; ++k)
            if (!lengthStep(in, r)) return false;
    }
    reader = in;
    return finishLengths(in, r, t, litRoot, distRoot);
}

// The same for two streams at once, their lengths read in turn so that the
// two chains of lookups overlap; a verdict for each.
void readDynamicHeaders(BitReader& readerA, Tables& ta, unsigned& litRootA, unsigned& distRootA, bool& okA,
                        BitReader& readerB, Tables& tb, unsigned& litRootB, unsigned& distRootB, bool& okB) {
    BitReader a = readerA, b = readerB;
    LengthReader la, lb;
    okA = startLengths(a, la);
    okB = startLengths(b, lb);
    // Four codes of each per refill, as in readDynamicHeader.
    while (okA && okB && la.i < la.total && lb.i < lb.total) {
        a.refill();
        b.refill();
        for (int k = 0; k < 4 && okA && okB && la.i < la.total && lb.i < lb.total; ++k) {
            okA = lengthStep(a, la);
            okB = lengthStep(b, lb);
        }
    }
    // One of them ends first; the other goes on, its bits refilled as it needs them.
    while (okA && la.i < la.total) {
        if (a.count < 14) a.refill();
        okA = lengthStep(a, la);
    }
    while (okB && lb.i < lb.total) {
        if (b.count < 14) b.refill();
        okB = lengthStep(b, lb);
    }
    readerA = a;
    readerB = b;
    okA = okA && finishLengths(a, la, ta, litRootA, distRootA);
    okB = okB && finishLengths(b, lb, tb, litRootB, distRootB);
}

// One stream being inflated into dst[0, end - dst).
struct Inflation {
    BitReader in;
    unsigned char* dst;
    unsigned char* out;
    unsigned char* end;
    Tables* tables;
    const Entry* lit = nullptr;
    const Entry* dist = nullptr;
    unsigned litMask = 0, distMask = 0;  // the root index bits of lit and dist
    bool final = false;    // the block being read is the last
    bool inBlock = false;  // codes of a fixed or dynamic block come next
    bool ended = false;    // the stream and its checksum have been read
};

Outcome outcomeOf(Step s) {
    return s == Step::tooLong ? Outcome::tooLong : s == Step::refused ? Outcome::refused : Outcome::done;
}

// After the last block: the Adler-32 of the output, big-endian, at the next byte.
Outcome readTrailer(Inflation& s) {
    s.ended = true;
    const unsigned char* at = s.in.align();
    if (!at || s.in.end - at < 4) return Outcome::refused;
    const std::size_t produced = std::size_t(s.out - s.dst);
    return isal_adler32(1, s.dst, produced) == loadBig<std::uint32_t>(at) ? Outcome::done : Outcome::refused;
}

// The codes of a dynamic block whose tables were just built come next.
void enterDynamic(Inflation& s, unsigned litRoot, unsigned distRoot) {
    s.litMask = (1u << litRoot) - 1;
    s.distMask = (1u << distRoot) - 1;
    s.lit = s.tables->lit;
    s.dist = s.tables->dist;
    s.inBlock = true;
}

// From a block boundary: reads block headers (and stored blocks) until codes
// are to be decoded (`inBlock`) or the stream has ended (`ended`).
Outcome nextBlock(Inflation& s) {
    BitReader& in = s.in;
    for (;;) {
        in.refill();
        s.final = in.take(1) != 0;
        const unsigned type = in.take(2);
        if (type == 3) return Outcome::refused;
        if (type == 1) {
            const FixedTables& f = fixedTables();
            s.lit = f.lit;
            s.dist = f.dist;
            s.litMask = (1u << f.litRoot) - 1;
            s.distMask = (1u << f.distRoot) - 1;
            s.inBlock = true;
            return Outcome::done;
        }
        if (type == 2) {
            unsigned litRoot = 0, distRoot = 0;
            if (!readDynamicHeader(in, *s.tables, litRoot, distRoot)) return Outcome::refused;
            enterDynamic(s, litRoot, distRoot);
            return Outcome::done;
        }
        const unsigned char* at = in.align();
        if (!at || in.end - at < 4) return Outcome::refused;
        const unsigned len = loadLittle<std::uint16_t>(at), nlen = loadLittle<std::uint16_t>(at + 2);
        if (len != (~nlen & 0xffffu)) return Outcome::refused;
        at += 4;
        if (std::size_t(in.end - at) < len) return Outcome::refused;
        if (std::size_t(s.end - s.out) < len) return Outcome::tooLong;  // all of it read from the input
        if (len) std::memcpy(s.out, at, len);
        s.out += len;
        in.p = at + len;
        if (s.final) return readTrailer(s);
    }
}

// The end of a block's codes has been read.
Outcome afterBlock(Inflation& s) {
    s.inBlock = false;
    if (!s.in.whole()) return Outcome::refused;
    return s.final ? readTrailer(s) : Outcome::done;
}

// Inflates the rest of the stream.
Outcome finish(Inflation& s) {
    for (;;) {
        if (s.ended) return Outcome::done;
        if (!s.inBlock) {
            const Outcome o = nextBlock(s);
            if (o != Outcome::done || s.ended) return o;
        }
        // A local copy of the reader and output keeps them in registers.
        BitReader in = s.in;
        unsigned char* out = s.out;
        Step r = Step::more;
        while (r == Step::more && roomForFastStep(in, out, s.end))
            r = fastStep(in, out, s.end, s.dst, s.lit, s.litMask, s.dist, s.distMask);
        while (r == Step::more) r = step(in, out, s.end, s.dst, s.lit, s.litMask, s.dist, s.distMask);
        s.in = in;
        s.out = out;
        if (r != Step::blockEnd) return outcomeOf(r);
        const Outcome o = afterBlock(s);
        if (o != Outcome::done) return o;
    }
}

// Starts inflating the deflate data of a zlib stream (src after its 2-byte
// header) into dst[0, capacity).
Inflation startInflation(Tables& t, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                         std::size_t capacity) {
    Inflation s{BitReader{src, src + srcLen}, dst, dst, dst + capacity, &t};
    return s;
}

// Inflates a whole stream: `done` with the Adler-32 matched and `produced`
// set, `tooLong` when the stream gives more than `capacity` bytes, `refused`
// for anything this decoder does not take (zlib then decides).
Outcome inflateBlocks(Tables& t, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                      std::size_t capacity, std::size_t& produced) {
    Inflation s = startInflation(t, src, srcLen, dst, capacity);
    const Outcome o = finish(s);
    produced = std::size_t(s.out - s.dst);
    return o;
}

// nextBlock for two streams at block boundaries: when both blocks are
// dynamic, their headers are read together.
void nextBlocks(Inflation& a, Inflation& b, Outcome& oa, Outcome& ob) {
    a.in.refill();
    b.in.refill();
    if ((a.in.peek(3) >> 1) != 2 || (b.in.peek(3) >> 1) != 2) {
        oa = nextBlock(a);
        ob = nextBlock(b);
        return;
    }
    a.final = a.in.take(3) & 1;
    b.final = b.in.take(3) & 1;
    unsigned litA = 0, distA = 0, litB = 0, distB = 0;
    bool okA = false, okB = false;
    readDynamicHeaders(a.in, *a.tables, litA, distA, okA, b.in, *b.tables, litB, distB, okB);
    oa = okA ? Outcome::done : Outcome::refused;
    ob = okB ? Outcome::done : Outcome::refused;
    if (okA) enterDynamic(a, litA, distA);
    if (okB) enterDynamic(b, litB, distB);
}

// Two streams inside blocks, their codes decoded step by step in turn, so
// that the two chains of dependent table lookups overlap in the processor,
// until a step of either ends its run (the end of its block, or a fault).
void runPair(Inflation& a, Inflation& b, Step& ra, Step& rb) {
    BitReader ia = a.in, ib = b.in;
    unsigned char *pa = a.out, *pb = b.out;
    ra = Step::more;
    rb = Step::more;
    while (ra == Step::more && rb == Step::more && roomForFastStep(ia, pa, a.end) && roomForFastStep(ib, pb, b.end)) {
        ra = fastStep(ia, pa, a.end, a.dst, a.lit, a.litMask, a.dist, a.distMask);
        rb = fastStep(ib, pb, b.end, b.dst, b.lit, b.litMask, b.dist, b.distMask);
    }
    while (ra == Step::more && rb == Step::more) {
        ra = step(ia, pa, a.end, a.dst, a.lit, a.litMask, a.dist, a.distMask);
        rb = step(ib, pb, b.end, b.dst, b.lit, b.litMask, b.dist, b.distMask);
    }
    a.in = ia;
    a.out = pa;
    b.in = ib;
    b.out = pb;
}

// A stream after a run that ended with `r`: at the end of a block it reads
// the next block header, if any.
Outcome afterRun(Inflation& s, Step r) {
    if (r == Step::more) return Outcome::done;
    if (r != Step::blockEnd) return outcomeOf(r);
    const Outcome o = afterBlock(s);
    return o == Outcome::done && !s.ended ? nextBlock(s) : o;
}

// Inside a block, with codes still to decode.
bool active(const Inflation& s, Outcome o) { return o == Outcome::done && s.inBlock; }

// Streams q[0, n) decoded two at a time, in order: when one is done (or
// refused), the next one takes its place and its tables, so that two chains
// of lookups overlap nearly all the way; the first two read their first
// block headers together. A stored block or a refused header settles a
// stream at once. outcomes[i] is the verdict on q[i].
void inflateQueue(Inflation* const* q, Outcome* outcomes, std::size_t n, Tables* slotTables) {
    Inflation* slot[2] = {nullptr, nullptr};
    std::size_t index[2] = {0, 0};
    std::size_t next = 0;
    auto admit = [&](int k) {
        slot[k] = nullptr;
        while (next < n) {
            const std::size_t i = next++;
            q[i]->tables = &slotTables[k];
            outcomes[i] = nextBlock(*q[i]);
            if (active(*q[i], outcomes[i])) {
                slot[k] = q[i];
                index[k] = i;
                return;
            }
        }
    };
    if (n >= 2) {
        q[0]->tables = &slotTables[0];
        q[1]->tables = &slotTables[1];
        nextBlocks(*q[0], *q[1], outcomes[0], outcomes[1]);
        next = 2;
        for (int k = 0; k < 2; ++k) {
            if (active(*q[k], outcomes[k])) {
                slot[k] = q[k];
                index[k] = std::size_t(k);
            } else {
                admit(k);
            }
        }
    } else {
        admit(0);
    }
    while (slot[0] && slot[1]) {
        Step ra, rb;
        runPair(*slot[0], *slot[1], ra, rb);
        const Step r[2] = {ra, rb};
        for (int k = 0; k < 2; ++k) {
            Outcome& o = outcomes[index[k]];
            o = afterRun(*slot[k], r[k]);
            if (!active(*slot[k], o)) admit(k);
        }
    }
    for (int k = 0; k < 2; ++k)
        if (slot[k]) outcomes[index[k]] = finish(*slot[k]);
}

}  // namespace

struct ZlibInflater {
    Tables tables[2];  // one set per stream of a pair
    z_stream zs{};
    bool zlibReady = false;  // zs initialised (inflateInit succeeded)
    int zlibWindow = 15;     // the windowBits zs was made with
};

void ZlibInflaterFree::operator()(ZlibInflater* inflater) const {
    if (inflater && inflater->zlibReady) inflateEnd(&inflater->zs);
    delete inflater;
}

namespace {

// Largest piece handed to zlib in one go (its counts are 32-bit).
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

// A zlib stream reset for the next block; windowBits 15 reads zlib streams,
// 47 zlib or gzip ones.
z_stream* zlibStream(ZlibInflater& z, int windowBits) {
    z_stream& zs = z.zs;
    if (z.zlibReady && z.zlibWindow != windowBits) {
        inflateEnd(&zs);
        z.zlibReady = false;
    }
    if (!z.zlibReady) {
        zs = z_stream{};
        if (inflateInit2(&zs, windowBits) != Z_OK) return nullptr;
        z.zlibReady = true;
        z.zlibWindow = windowBits;
    } else if (inflateReset(&zs) != Z_OK) {
        return nullptr;
    }
    return &zs;
}

// zlib's verdict, as uncompress gives it into a buffer of `size` bytes. One
// stream is kept and reset per block, which spares uncompress's allocation of
// a state and window per block; Z_FINISH spares the copy into the window.
bool zlibInflateExact(ZlibInflater& z, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                      std::size_t size) {
    z_stream* s = zlibStream(z, 15);
    if (!s) return false;
    z_stream& zs = *s;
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
    if (headerAsZlibWants(src, srcLen)) {
        std::size_t produced = 0;
        if (inflateBlocks(z->tables[0], src + 2, srcLen - 2, dst, size, produced) == Outcome::done && produced == size)
            return true;
    }
    return zlibInflateExact(*z, src, srcLen, dst, size);
}

bool inflateZlibExactJobs(ZlibInflaterHandle& inflater, InflateJob* jobs, std::size_t count) {
    ZlibInflater* z = inflaterOf(inflater);
    if (!z) {
        for (std::size_t i = 0; i < count; ++i) jobs[i].accepted = false;
        return false;
    }
    constexpr std::size_t kGroup = 4;
    for (std::size_t first = 0; first < count; first += kGroup) {
        InflateJob* group = jobs + first;
        const std::size_t n = std::min(kGroup, count - first);
        Inflation streams[kGroup];
        Inflation* queue[kGroup];
        Outcome outcomes[kGroup];
        std::size_t queued[kGroup];  // job of each queued stream
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!headerAsZlibWants(group[i].src, group[i].srcLen)) continue;
            streams[i] = startInflation(z->tables[0], group[i].src + 2, group[i].srcLen - 2, group[i].dst, group[i].size);
            queue[m] = &streams[i];
            queued[m++] = i;
        }
        inflateQueue(queue, outcomes, m, z->tables);
        bool fast[kGroup] = {};
        for (std::size_t k = 0; k < m; ++k) {
            const Inflation& s = *queue[k];
            fast[queued[k]] = outcomes[k] == Outcome::done && std::size_t(s.out - s.dst) == group[queued[k]].size;
        }
        for (std::size_t i = 0; i < n; ++i)
            group[i].accepted = fast[i] || zlibInflateExact(*z, group[i].src, group[i].srcLen, group[i].dst, group[i].size);
    }
    return true;
}

InflatedPair inflateZlibExactPair(ZlibInflaterHandle& inflater, const unsigned char* srcA, std::size_t lenA,
                                  unsigned char* dstA, std::size_t sizeA, const unsigned char* srcB, std::size_t lenB,
                                  unsigned char* dstB, std::size_t sizeB) {
    InflateJob jobs[2] = {{srcA, lenA, dstA, sizeA, false}, {srcB, lenB, dstB, sizeB, false}};
    (void)inflateZlibExactJobs(inflater, jobs, 2);
    return {jobs[0].accepted, jobs[1].accepted};
}

bool zlibInflatesTo(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen, std::size_t size) {
    ZlibInflater* z = inflaterOf(inflater);
    if (!z) return false;
    z_stream* s = zlibStream(*z, 15);
    if (!s) return false;
    z_stream& zs = *s;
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

bool inflateZlibFastPath(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen, unsigned char* dst,
                         std::size_t size) {
    ZlibInflater* z = inflaterOf(inflater);
    std::size_t produced = 0;
    return z && headerAsZlibWants(src, srcLen) &&
           inflateBlocks(z->tables[0], src + 2, srcLen - 2, dst, size, produced) == Outcome::done && produced == size;
}

bool inflateZlibExactReference(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                               unsigned char* dst, std::size_t size) {
    ZlibInflater* z = inflaterOf(inflater);
    return z && zlibInflateExact(*z, src, srcLen, dst, size);
}

InflateStatus inflateUpTo(ZlibInflaterHandle& inflater, const unsigned char* src, std::size_t srcLen,
                          std::size_t limit, std::vector<std::uint8_t>& out) {
    ZlibInflater* z = inflaterOf(inflater);
    if (!z) return InflateStatus::noMemory;
    // Start from a guess and grow the room, decoding again, until the stream
    // fits or is known to give more than the limit.
    std::size_t room = std::min(limit, std::max<std::size_t>(srcLen * 4, 4096));
    if (headerAsZlibWants(src, srcLen)) {
        for (;;) {
            out.resize(room);
            std::size_t produced = 0;
            const Outcome o = inflateBlocks(z->tables[0], src + 2, srcLen - 2, out.data(), room, produced);
            if (o == Outcome::done) {
                out.resize(produced);
                return InflateStatus::ok;
            }
            if (o == Outcome::refused) break;
            if (room == limit) return InflateStatus::tooLong;
            room = std::min(limit, std::max<std::size_t>(room * 2, 4096));
        }
    }
    // zlib's verdict, in pieces of growing room; one byte beyond the limit
    // tells a longer stream.
    z_stream* s = zlibStream(*z, 15 + 32);
    if (!s) return InflateStatus::noMemory;
    z_stream& zs = *s;
    std::size_t inLeft = srcLen;
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = 0;
    out.resize(std::min(limit, room) + 1);
    std::size_t produced = 0;
    for (;;) {
        if (zs.avail_in == 0 && inLeft > 0) {
            const std::size_t piece = std::min(inLeft, kPiece);
            zs.avail_in = uInt(piece);
            inLeft -= piece;
        }
        if (produced == out.size()) {
            if (out.size() > limit) return InflateStatus::tooLong;
            out.resize(std::min(limit + 1, out.size() * 2));
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(std::min(out.size() - produced, kPiece));
        const std::size_t given = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced += given - zs.avail_out;
        if (produced > limit) return InflateStatus::tooLong;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_MEM_ERROR) return InflateStatus::noMemory;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return InflateStatus::corrupt;
        if (zs.avail_out != 0 && zs.avail_in == 0 && inLeft == 0) return InflateStatus::truncated;
    }
    out.resize(produced);
    return InflateStatus::ok;
}
