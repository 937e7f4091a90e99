#include "base/Base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/ByteOrder.h"

namespace {

// Character classes: 0 to 63 are alphabet values.
constexpr std::uint8_t kSpace = 64;
constexpr std::uint8_t kPad = 65;
constexpr std::uint8_t kEnd = 66;    // '<'
constexpr std::uint8_t kOther = 67;  // anything else

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kOther;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    t['\t'] = t['\n'] = t['\r'] = t[' '] = kSpace;
    t['='] = kPad;
    t['<'] = kEnd;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClasses();

// Whole groups of four characters through four tables, one per position in
// the group: each gives its character's bits already placed in the three
// bytes of the group as a little-endian word stores them (byte 0 first), or
// kBad for a character outside the alphabet. 4 KiB, so they stay in cache.
constexpr std::uint32_t kBad = 0x01000000;
using GroupTable = std::array<std::uint32_t, 256>;
constexpr GroupTable makeGroupTable(int position) {
    GroupTable t{};
    for (int c = 0; c < 256; ++c) {
        const std::uint32_t v = kClass[c];
        if (v >= 64) {
            t[c] = kBad;
            continue;
        }
        // The group's 24 bits, first byte most significant, then as stored.
        const std::uint32_t group = v << (18 - 6 * position);
        t[c] = (group >> 16 & 0xff) | (group >> 8 & 0xff) << 8 | (group & 0xff) << 16;
    }
    return t;
}
constexpr GroupTable kGroup0 = makeGroupTable(0);
constexpr GroupTable kGroup1 = makeGroupTable(1);
constexpr GroupTable kGroup2 = makeGroupTable(2);
constexpr GroupTable kGroup3 = makeGroupTable(3);

// Decodes whole groups from p[i] on while they are four alphabet characters;
// writes 4 bytes per group (the fourth is overwritten by the next group or
// lies in the room reserved past the end). Returns the new i.
inline std::size_t decodeGroups(const unsigned char* p, std::size_t i, std::size_t n, unsigned char*& out) {
    while (i + 8 <= n) {
        const std::uint32_t a = kGroup0[p[i]] | kGroup1[p[i + 1]] | kGroup2[p[i + 2]] | kGroup3[p[i + 3]];
        const std::uint32_t b = kGroup0[p[i + 4]] | kGroup1[p[i + 5]] | kGroup2[p[i + 6]] | kGroup3[p[i + 7]];
        if ((a | b) & kBad) break;
        storeLittle(out, a);
        storeLittle(out + 3, b);
        out += 6;
        i += 8;
    }
    while (i + 4 <= n) {
        const std::uint32_t a = kGroup0[p[i]] | kGroup1[p[i + 1]] | kGroup2[p[i + 2]] | kGroup3[p[i + 3]];
        if (a & kBad) break;
        storeLittle(out, a);
        out += 3;
        i += 4;
    }
    return i;
}

#if defined(__x86_64__)
// 32 characters at a time with AVX2 where the processor has it. Each byte is
// classed by its two nibbles through two 16-entry tables whose entries share
// a bit exactly when the byte is outside the alphabet; its value is made by
// adding an offset looked up by its high nibble ('/' moved down one row, as
// it shares the row of '+'); the sextets are packed into 24 bytes. Stops at
// the first block with any other character, which the scalar code then takes.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* p, std::size_t i, std::size_t n,
                                                              unsigned char*& out) {
    // Low nibble: 0x10 for every value (no byte of high nibble 0, 1 or 8 to
    // F is in the alphabet); 0x01 where rows 2 (0x2b '+' and 0x2f '/' only)
    // and 0x02 where row 3 (digits 0x30 to 0x39) end; 0x04 and 0x08 where the
    // letter rows are cut (0x40 '@' and 0x60 '`' before them, 0x5b-0x5f and
    // 0x7b-0x7f after them).
    const __m256i lutLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b,
                                            0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i lutHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Offset by high nibble: row 1 is '/' (moved down), 2 '+', 3 digits, 4-5
    // upper case, 6-7 lower case.
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                             -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slashByte = _mm256_set1_epi8('/');
    const __m256i packPairs = _mm256_set1_epi32(0x01400140);
    const __m256i packQuads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // The 12 bytes of each half side by side in the low 24 bytes.
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    while (i + 32 <= n) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
        const __m256i low = _mm256_and_si256(c, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lutLow, low), _mm256_shuffle_epi8(lutHigh, high))) break;
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(c, slashByte), high));
        const __m256i values = _mm256_add_epi8(c, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, packPairs);  // a << 6 | b in 16 bits
        const __m256i quads = _mm256_madd_epi16(pairs, packQuads);      // ab << 12 | cd in 32 bits
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), gather);
        if (i + 44 <= n) {
            // At least 12 more characters follow, so the room reserved for
            // them takes the 8 bytes written past the 24.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
        }
        out += 24;
        i += 32;
    }
    return i;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

inline void pushValue(Base64Decoder& d, std::uint32_t v, unsigned char*& out) {
    d.bits = (d.bits << 6) | v;
    if (++d.pending == 4) {
        out[0] = static_cast<unsigned char>(d.bits >> 16);
        out[1] = static_cast<unsigned char>(d.bits >> 8);
        out[2] = static_cast<unsigned char>(d.bits);
        out += 3;
        d.pending = 0;
        d.bits = 0;
    }
}

}  // namespace

std::size_t decodeBase64Chunk(Base64Decoder& d, std::string_view text, unsigned char* out, std::size_t& used,
                              bool& ended) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned char* const first = out;
    const bool strict = d.mode == Base64Mode::strict;
    std::size_t i = 0;
    ended = false;
    if (strict && d.status != Base64Status::ok) {
        used = n;
        return 0;
    }
    for (;;) {
        if (d.pending == 0 && d.pads == 0) {
            const std::size_t from = i;
#if defined(__x86_64__)
            if (n - i >= 32 && haveAvx2()) i = decodeBlocksAvx2(p, i, n, out);
#endif
            i = decodeGroups(p, i, n, out);
            d.characters += i - from;
        }
        if (i >= n) break;
        const std::uint8_t t = kClass[p[i]];
        if (t == kSpace) {
            ++i;
            continue;
        }
        if (strict) {
            if (t >= 64 && t != kPad) {
                d.status = Base64Status::badCharacter;
                break;
            }
            if (d.pads > 0 && t != kPad) {  // data after the padding
                d.status = Base64Status::badCharacter;
                break;
            }
            ++i;
            ++d.characters;
            if (t == kPad) {
                // "xx==" ends a group of one byte, "xxx=" one of two bytes.
                if (d.pending < 2 || d.pads + std::size_t(d.pending) >= 4) {
                    d.status = Base64Status::badLength;
                    break;
                }
                ++d.pads;
                if (d.pending + d.pads == 4) {
                    if (d.pending == 2) {
                        *out++ = static_cast<unsigned char>(d.bits >> 4);
                    } else {
                        *out++ = static_cast<unsigned char>(d.bits >> 10);
                        *out++ = static_cast<unsigned char>(d.bits >> 2);
                    }
                    d.pending = 0;
                    d.bits = 0;
                }
                continue;
            }
            pushValue(d, t, out);
            continue;
        }
        if (t == kEnd) {
            ended = true;
            break;
        }
        ++i;
        ++d.characters;
        if (t == kPad) {
            ++d.pads;
            continue;
        }
        for (; d.pads; --d.pads) pushValue(d, 0, out);  // '=' inside the text
        pushValue(d, t == kOther ? 0 : t, out);
    }
    used = strict && d.status != Base64Status::ok ? n : i;
    return std::size_t(out - first);
}

std::size_t finishBase64(Base64Decoder& d, unsigned char* out) {
    std::size_t n = 0;
    if (d.mode == Base64Mode::strict) {
        if (d.status != Base64Status::ok) return 0;
        if ((d.pads > 0 && d.pending > 0) || d.pending == 1) {  // "xx=" without its second '=', or one character
            d.status = Base64Status::badLength;
        } else if (d.pending == 2) {
            out[0] = static_cast<unsigned char>(d.bits >> 4);
            n = 1;
        } else if (d.pending == 3) {
            out[0] = static_cast<unsigned char>(d.bits >> 10);
            out[1] = static_cast<unsigned char>(d.bits >> 2);
            n = 2;
        }
    } else {
        if (d.pending >= 2) {
            const std::uint32_t bits = d.bits << (6 * (4 - d.pending));
            out[0] = static_cast<unsigned char>(bits >> 16);
            n = 1;
            if (d.pending == 3) {
                out[1] = static_cast<unsigned char>(bits >> 8);
                n = 2;
            }
        }
        d.pads = 0;
    }
    d.pending = 0;
    d.bits = 0;
    return n;
}

void feedBase64(Base64Decoder& d, const char* text, std::size_t size, std::vector<std::uint8_t>& out) {
    const std::size_t base = out.size();
    out.resize(base + base64Room(d, size));
    std::size_t used = 0;
    bool ended = false;
    const std::size_t n = decodeBase64Chunk(d, std::string_view(text, size), out.data() + base, used, ended);
    out.resize(base + n);
}

Base64Status finishFeedBase64(Base64Decoder& d, std::vector<std::uint8_t>& out) {
    const std::size_t base = out.size();
    out.resize(base + 2);
    out.resize(base + finishBase64(d, out.data() + base));
    return d.status;
}

Base64Status decodeBase64(std::string_view text, std::vector<unsigned char>& out, Base64Mode mode) {
    Base64Decoder d;
    d.mode = mode;
    out.resize(base64Room(d, text.size()));
    std::size_t used = 0;
    bool ended = false;
    std::size_t n = decodeBase64Chunk(d, text, out.data(), used, ended);
    n += finishBase64(d, out.data() + n);
    out.resize(n);
    return d.status;
}
