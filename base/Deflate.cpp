#include "base/Deflate.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t kAdlerBase = 65521;
// Bytes the 32-bit sums take before they must be reduced (zlib's NMAX).
constexpr std::size_t kAdlerRun = 5552;

std::uint32_t adlerPlain(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
    std::uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
    while (n > 0) {
        std::size_t run = std::min(n, kAdlerRun);
        n -= run;
        for (; run > 0; --run) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return s2 << 16 | s1;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t laneSum(__m256i v) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    std::uint64_t sum = 0;
    for (std::uint32_t x : lanes) sum += x;
    return sum;
}

// Adler-32 of 32 bytes a step: the byte sums by SAD, the position-weighted
// sums by multiply-add with weights 32..1; the sum of s1 before each step,
// times 32, completes s2.
__attribute__((target("avx2"))) std::uint32_t adlerAvx2(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
    std::uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t steps = n / 32;
    while (steps > 0) {
        std::size_t run = std::min(steps, kAdlerRun / 32);
        steps -= run;
        __m256i sum1 = zero, before = zero, sum2 = zero;
        for (std::size_t k = 0; k < run; ++k, p += 32) {
            __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            before = _mm256_add_epi32(before, sum1);
            sum1 = _mm256_add_epi32(sum1, _mm256_sad_epu8(bytes, zero));
            sum2 = _mm256_add_epi32(sum2, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
        }
        s2 = (s2 + 32 * s1 * run + 32 * laneSum(before) + laneSum(sum2)) % kAdlerBase;
        s1 = (s1 + laneSum(sum1)) % kAdlerBase;
    }
    return adlerPlain(std::uint32_t(s2 << 16 | s1), p, n % 32);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif


// Huffman code lengths of at most `limit` bits for symbols of weights
// `freq` (0: no code). While the code is too deep the weights are halved,
// which flattens it; all-equal weights give a balanced code. A lone used
// symbol gets a partner, as inflaters want complete codes.
void huffmanLengths(const std::uint64_t* freq, int n, int limit, std::uint8_t* lengths) {
    std::vector<std::uint64_t> w(freq, freq + n);
    std::fill(lengths, lengths + n, std::uint8_t(0));
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (w[std::size_t(i)] > 0) used.push_back(i);
    if (used.empty()) return;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    for (;;) {
        using Node = std::pair<std::uint64_t, int>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        std::vector<int> parent(std::size_t(2 * n), -1);
        for (int i : used) heap.push({w[std::size_t(i)], i});
        int next = n;
        while (heap.size() > 1) {
            Node a = heap.top();
            heap.pop();
            Node b = heap.top();
            heap.pop();
            parent[std::size_t(a.second)] = parent[std::size_t(b.second)] = next;
            heap.push({a.first + b.first, next++});
        }
        int deepest = 0;
        for (int i : used) {
            int depth = 0;
            for (int at = i; parent[std::size_t(at)] >= 0; at = parent[std::size_t(at)]) ++depth;
            lengths[i] = std::uint8_t(depth);
            deepest = std::max(deepest, depth);
        }
        if (deepest <= limit) return;
        for (int i : used) w[std::size_t(i)] = (w[std::size_t(i)] >> 1) | 1;
    }
}

std::uint32_t reverseBits(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// The canonical codes of RFC 1951 3.2.2, bit-reversed for sending lowest bit first.
void canonicalCodes(const std::uint8_t* lengths, int n, std::uint32_t* codes) {
    int count[16] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    std::uint32_t nextCode[16] = {};
    std::uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + std::uint32_t(count[bits - 1])) << 1;
        nextCode[bits] = code;
    }
    for (int i = 0; i < n; ++i)
        codes[i] = lengths[i] ? reverseBits(nextCode[lengths[i]]++, lengths[i]) : 0;
}

struct BitWriter {
    std::uint8_t* out;
    std::size_t bytes = 0;
    std::uint64_t buffer = 0;
    int bits = 0;
    void put(std::uint32_t value, int n) {
        buffer |= std::uint64_t(value) << bits;
        bits += n;
        while (bits >= 8) {
            out[bytes++] = std::uint8_t(buffer);
            buffer >>= 8;
            bits -= 8;
        }
    }
};

inline void storeLittle64(std::uint8_t* p, std::uint64_t v) {
    // The host is little-endian (checked where the readers load values).
    std::memcpy(p, &v, sizeof v);
}

void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// zlib header: deflate with a 32 KB window, fastest level, no dictionary.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr std::size_t kStoredMax = 65535;

std::size_t storedSize(std::size_t n) {
    return 2 + 5 * std::max<std::size_t>(1, (n + kStoredMax - 1) / kStoredMax) + n + 4;
}

std::size_t deflateStored(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::memcpy(out, kZlibHeader, 2);
    std::size_t at = 2;
    std::size_t done = 0;
    do {
        std::size_t take = std::min(kStoredMax, n - done);
        out[at] = done + take == n ? 1 : 0;  // BFINAL on the last, BTYPE 00
        out[at + 1] = std::uint8_t(take);
        out[at + 2] = std::uint8_t(take >> 8);
        out[at + 3] = std::uint8_t(~take);
        out[at + 4] = std::uint8_t(~take >> 8);
        if (take) std::memcpy(out + at + 5, in + done, take);
        at += 5 + take;
        done += take;
    } while (done < n);
    putBigEndian32(out + at, adler32Fast(1, in, n));
    return at + 4;
}

// The header of a final dynamic block whose literal/length code has the
// `lits` lengths and whose distance code the `dists` lengths after them in
// `all`; returns its size in bits. The lengths are run-length coded with the
// code-length alphabet: 1..15 a length, 16 the previous one 3-6 times more,
// 17 and 18 runs of zeros.
std::size_t dynamicHeader(const std::uint8_t* all, int lits, int dists, std::uint8_t* header) {
    const int count = lits + dists;
    struct Symbol {
        std::uint8_t symbol, extra, extraBits;
    };
    std::vector<Symbol> symbols;
    for (int i = 0; i < count;) {
        int run = 1;
        while (i + run < count && all[i + run] == all[i]) ++run;
        int left = run;
        if (all[i] == 0) {
            while (left >= 11) {
                int r = std::min(left, 138);
                symbols.push_back({18, std::uint8_t(r - 11), 7});
                left -= r;
            }
            if (left >= 3) {
                symbols.push_back({17, std::uint8_t(left - 3), 3});
                left = 0;
            }
        } else {
            symbols.push_back({all[i], 0, 0});
            --left;
            while (left >= 3) {
                int r = std::min(left, 6);
                symbols.push_back({16, std::uint8_t(r - 3), 2});
                left -= r;
            }
        }
        for (; left > 0; --left) symbols.push_back({all[i], 0, 0});
        i += run;
    }
    std::uint64_t frequency[19] = {};
    for (const Symbol& s : symbols) ++frequency[s.symbol];
    std::uint8_t clLength[19];
    huffmanLengths(frequency, 19, 7, clLength);
    std::uint32_t clCode[19];
    canonicalCodes(clLength, 19, clCode);
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int sent = 19;
    while (sent > 4 && clLength[kOrder[sent - 1]] == 0) --sent;

    BitWriter bw{header};
    bw.put(1, 1);  // the final block
    bw.put(2, 2);  // dynamic codes
    bw.put(std::uint32_t(lits - 257), 5);
    bw.put(std::uint32_t(dists - 1), 5);
    bw.put(std::uint32_t(sent - 4), 4);
    for (int i = 0; i < sent; ++i) bw.put(clLength[kOrder[i]], 3);
    for (const Symbol& s : symbols) {
        bw.put(clCode[s.symbol], clLength[s.symbol]);
        if (s.extraBits) bw.put(s.extra, s.extraBits);
    }
    if (bw.bits) header[bw.bytes] = std::uint8_t(bw.buffer);
    return bw.bytes * 8 + std::size_t(bw.bits);
}

// Length codes of RFC 1951 3.2.5: the first length of each and its extra bits.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The length code of a match length 3..258.
int lengthCode(std::size_t length) {
    int k = 28;
    while (std::size_t(kLengthBase[k]) > length) --k;
    return k;
}

// Distance 8 is code 5 (7..8) with extra bit 1; codes 4 and 5 get one bit
// each (code 5 is the bit 1), so the distance code is complete.
constexpr std::uint32_t kDistanceBits = 0x3;
constexpr int kDistanceBitCount = 2;
constexpr int kStrideDistances = 6;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many bytes from `i` (at least 8) repeat those 8 before them, at most 258.
inline std::size_t repeatLength(const std::uint8_t* in, std::size_t i, std::size_t n) {
    const std::size_t most = std::min<std::size_t>(n - i, 258);
    std::size_t length = 0;
    while (length + 8 <= most) {
        std::uint64_t x = load64(in + i + length) ^ load64(in + i + length - 8);
        if (x) return length + std::size_t(__builtin_ctzll(x) / 8);
        length += 8;
    }
    while (length < most && in[i + length] == in[i + length - 8]) ++length;
    return length;
}

// The greedy parse: hands runs of literals (`literals(p, count)`) and
// matches of 3..258 bytes (`match(length)`) in order. Eight bytes are
// compared with the eight before them at once: where no three equal bytes in
// a row start in the first six, those six are literals.
template <class Literals, class Match>
void parseStride(const std::uint8_t* in, std::size_t n, Literals&& literals, Match&& match) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL, kHigh = 0x8080808080808080ULL;
    std::size_t i = std::min(n, StrideCode::kDistance);
    if (i) literals(in, i);
    while (i + 8 <= n) {
        std::uint64_t x = load64(in + i) ^ load64(in + i - 8);
        std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & kHigh;  // the high bit of each equal byte
        std::uint64_t starts = zero & (zero >> 8) & (zero >> 16);
        if (starts == 0) {
            literals(in + i, 6);
            i += 6;
            continue;
        }
        std::size_t k = std::size_t(__builtin_ctzll(starts)) >> 3;
        if (k) literals(in + i, k);
        i += k;
        std::size_t length = repeatLength(in, i, n);
        match(length);
        i += length;
    }
    while (i < n) {
        std::size_t length = i >= StrideCode::kDistance ? repeatLength(in, i, n) : 0;
        if (length >= 3) {
            match(length);
            i += length;
        } else {
            literals(in + i, 1);
            ++i;
        }
    }
}

// The body of a one-block zlib stream after its learnt code's header:
// codes gathered in a 64-bit buffer and stored a whole word at a time (the
// output has 8 bytes of room past what is written).
struct BlockWriter {
    std::uint8_t* q;
    int bits;
    std::uint64_t buffer;

    // Room for n bytes coded after a header of at most `headerRoom` bytes
    // (no code is longer than a literal's longest, see deflateStride), the
    // end code, the checksum and the 8 bytes of the last word store; or
    // for the stored form.
    static std::size_t bound(std::size_t headerRoom, std::size_t n) {
        return std::max(2 + headerRoom + (n * LiteralCode::kMaxLength + 7) / 8 + 2 + 4 + 8, storedSize(n));
    }

    BlockWriter(std::uint8_t* out, const std::uint8_t* header, std::size_t headerBits) {
        std::memcpy(out, kZlibHeader, 2);
        const std::size_t headerBytes = headerBits / 8;
        std::memcpy(out + 2, header, headerBytes);
        q = out + 2 + headerBytes;
        bits = int(headerBits % 8);
        buffer = bits ? header[headerBytes] & ((1u << bits) - 1) : 0;
    }
    void put(std::uint32_t value, int count) {
        buffer |= std::uint64_t(value) << bits;
        bits += count;
    }
    // A literal table entry: the code in the low 16 bits, its length above.
    void putEntry(std::uint32_t e) { put(e & 0xffff, int(e >> 16)); }
    // Stores the whole bytes; at most 7 bits stay.
    void drain() {
        storeLittle64(q, buffer);
        q += bits >> 3;
        buffer >>= bits & 56;
        bits &= 7;
    }
    // The last bits padded to a byte and the checksum; the stored form where
    // coding did not pay.
    std::size_t finish(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        storeLittle64(q, buffer);
        q += (bits + 7) >> 3;
        const std::size_t size = std::size_t(q - out) + 4;
        if (size > storedSize(n)) return deflateStored(in, n, out);
        putBigEndian32(q, adler32Fast(1, in, n));
        return size;
    }
};

}  // namespace

void makeLiteralCode(const std::uint64_t counts[256], LiteralCode& code) {
    // Literals 0..255 (each at least once, so any byte can be coded) and the
    // end of block; then two distance codes, never used but required.
    std::uint64_t weights[257];
    for (int i = 0; i < 256; ++i) weights[i] = counts[i] + 1;
    weights[256] = 1;
    huffmanLengths(weights, 257, LiteralCode::kMaxLength, code.length);
    std::uint32_t codes[257];
    canonicalCodes(code.length, 257, codes);
    for (int i = 0; i < 256; ++i) code.entry[i] = codes[i] | std::uint32_t(code.length[i]) << 16;
    code.endOfBlock = codes[256] | std::uint32_t(code.length[256]) << 16;

    std::uint8_t all[257 + 2];
    std::memcpy(all, code.length, 257);
    all[257] = all[258] = 1;
    std::memset(code.header, 0, sizeof code.header);
    code.headerBits = dynamicHeader(all, 257, 2, code.header);
}

std::uint64_t literalStreamSize(const LiteralCode& code, const std::uint64_t counts[256]) {
    std::uint64_t bits = code.headerBits + code.length[256];
    for (int i = 0; i < 256; ++i) bits += counts[i] * code.length[i];
    return 2 + (bits + 7) / 8 + 4;
}

std::size_t literalDeflateBound(std::size_t n) { return BlockWriter::bound(LiteralCode::kHeaderRoom, n); }

std::size_t deflateLiterals(const LiteralCode& code, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    BlockWriter w(out, code.header, code.headerBits);
    const std::uint32_t* entry = code.entry;
    // At most 7 bits wait in the buffer and each code has at most 14: four
    // codes fit before the whole bytes are stored.
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint32_t e0 = entry[in[i]], e1 = entry[in[i + 1]], e2 = entry[in[i + 2]], e3 = entry[in[i + 3]];
        w.putEntry(e0);
        w.putEntry(e1);
        w.putEntry(e2);
        w.putEntry(e3);
        w.drain();
    }
    for (; i <= n; ++i) {
        w.putEntry(i < n ? entry[in[i]] : code.endOfBlock);
        w.drain();
    }
    return w.finish(in, n, out);
}

std::uint32_t adler32Fast(std::uint32_t adler, const std::uint8_t* in, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2()) return adlerAvx2(adler, in, n);
#endif
    return adlerPlain(adler, in, n);
}

void countStrideSymbols(const std::uint8_t* in, std::size_t n, StrideCounts& counts) {
    parseStride(
        in, n,
        [&counts](const std::uint8_t* p, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) ++counts.symbols[p[k]];
        },
        [&counts](std::size_t length) {
            int k = lengthCode(length);
            ++counts.symbols[257 + k];
            counts.matchExtraBits += std::uint64_t(kLengthExtra[k] + kDistanceBitCount);
        });
    ++counts.symbols[256];
}

void makeStrideCode(const StrideCounts& counts, StrideCode& code) {
    std::uint64_t weights[StrideCode::kSymbols];
    for (int i = 0; i < StrideCode::kSymbols; ++i) weights[i] = counts.symbols[i] + 1;
    huffmanLengths(weights, StrideCode::kSymbols, LiteralCode::kMaxLength, code.length);
    std::uint32_t codes[StrideCode::kSymbols];
    canonicalCodes(code.length, StrideCode::kSymbols, codes);
    for (int i = 0; i < StrideCode::kSymbols; ++i) code.entry[i] = codes[i] | std::uint32_t(code.length[i]) << 16;
    for (std::size_t length = 3; length <= 258; ++length) {
        int k = lengthCode(length);
        int symbol = 257 + k;
        int bits = code.length[symbol];
        std::uint32_t value = codes[symbol] | std::uint32_t(length - std::size_t(kLengthBase[k])) << bits;
        bits += kLengthExtra[k];
        value |= kDistanceBits << bits;
        code.match[length] = value;
        code.matchBits[length] = std::uint8_t(bits + kDistanceBitCount);
    }
    std::uint8_t all[StrideCode::kSymbols + kStrideDistances] = {};
    std::memcpy(all, code.length, StrideCode::kSymbols);
    all[StrideCode::kSymbols + 4] = all[StrideCode::kSymbols + 5] = 1;
    std::memset(code.header, 0, sizeof code.header);
    code.headerBits = dynamicHeader(all, StrideCode::kSymbols, kStrideDistances, code.header);
}

std::uint64_t strideStreamSize(const StrideCode& code, const StrideCounts& counts) {
    std::uint64_t bits = code.headerBits + counts.matchExtraBits;
    for (int i = 0; i < StrideCode::kSymbols; ++i) bits += counts.symbols[i] * code.length[i];
    return 2 + (bits + 7) / 8 + 4;
}

std::size_t strideDeflateBound(std::size_t n) { return BlockWriter::bound(StrideCode::kHeaderRoom, n); }

std::size_t deflateStride(const StrideCode& code, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    BlockWriter w(out, code.header, code.headerBits);
    const std::uint32_t* entry = code.entry;
    // A literal takes at most 14 bits, a match 21, and at most 7 wait in the
    // buffer: four literals or one match fit before the whole bytes are
    // stored (runs of literals come at most 6 at a time but the first). A match
    // is never longer than its symbols coded as literals, so the room of
    // literal coding is enough.
    parseStride(
        in, n,
        [&](const std::uint8_t* p, std::size_t count) {
            std::size_t k = 0;
            for (; k + 4 <= count; k += 4) {
                for (std::size_t j = k; j < k + 4; ++j) w.putEntry(entry[p[j]]);
                w.drain();
            }
            for (; k < count; ++k) w.putEntry(entry[p[k]]);
            w.drain();
        },
        [&](std::size_t length) {
            w.put(code.match[length], code.matchBits[length]);
            w.drain();
        });
    w.putEntry(entry[256]);
    w.drain();
    return w.finish(in, n, out);
}
