#pragma once
// Reading numbers from text with the C library's rules, without its cost:
// every function here gives what the named C function gives on the same
// characters (as if they were followed by a NUL), and says how many it used.
// A number never reaches past its view, and text after it is left alone, so
// a caller that wants a number to fill a field checks the count it gets back.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/ByteOrder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A view "before a stop" is followed in memory by a character that is no
// digit, '.', 'e' or 'x' (a line end, a NUL) and then by at least
// kReadAhead more bytes that may be read; their values never matter.
inline constexpr std::size_t kReadAhead = 8;

namespace textnumbers {
// By byte: true for the C locale's white space, ' ' and '\t' to '\r'.
inline constexpr struct SpaceTable {
    bool is[256] = {};
    constexpr SpaceTable() {
        for (int c = '\t'; c <= '\r'; ++c) is[c] = true;
        is[int(' ')] = true;
    }
} kSpace;
}  // namespace textnumbers

// One load: the test meets nearly every byte of a line.
inline bool isCSpace(char c) { return textnumbers::kSpace.is[static_cast<unsigned char>(c)]; }

// strtod's rules: leading white space, optional sign, the longest valid
// prefix (decimal, hexadecimal, inf, nan), 0 when there is none, +-HUGE_VAL
// or a denormal/0 out of range. Returns the number of characters used (0
// when no number was found, in which case value is 0).
inline std::size_t parseDouble(std::string_view s, double& value);
// The number of characters parseDouble would use, for a number that is
// only checked, not kept.
inline std::size_t decimalLength(std::string_view s);
// strtof's rules, as parseDouble (scanf's %f reads single precision this way).
inline std::size_t parseFloat(std::string_view s, float& value);
// strtol's rules in base 10 (leading white space, sign, digits, 0 when none),
// the value saturated to the int32 range as atoi and scanf's %d are expected
// to behave on overflow.
inline std::size_t parseInt32(std::string_view s, std::int32_t& value);
// strtoll's rules in base 10, saturated to the int64 range as strtoll is.
std::size_t parseInt64(std::string_view s, std::int64_t& value);
// The decimal digits at the start of s, no white space or sign before them:
// their number, and their value saturated to UINT64_MAX (0 when none).
std::size_t parseDigits(std::string_view s, std::uint64_t& value);

namespace textnumbers {

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// A plain decimal, [+-]digits[.digits] after white space: the spelling of
// nearly every number our inputs hold.
struct PlainDecimal {
    std::uint64_t digits = 0;  // all digits as one integer m
    int fractionDigits = 0;    // k: the value is m / 10^k
    bool negative = false;
};

// Scans a plain decimal from the start of s and returns its end, or nullptr
// where only the general rules can read what is there: no digits, more than
// 19 of them, or a next character that would carry on the number for strtod
// (an exponent, or the 'x' of "0x"). kStopped: s lies before a stop, so
// that the digit loops need not test for the end of s.
template <bool kStopped = false>
inline const char* scanPlainDecimal(std::string_view s, PlainDecimal& d) {
    const char* p = s.data();
    const char* end = p + s.size();
    if (p < end && unsigned(*p - '0') >= 10) {  // most numbers begin with a digit
        while (p < end && isCSpace(*p)) ++p;
        if (p < end && (*p == '-' || *p == '+')) d.negative = *p++ == '-';
    }
    const char* first = p;
    std::uint64_t m = 0;  // wraps beyond 19 digits, which are refused
    while ((kStopped || p < end) && unsigned(*p - '0') < 10) m = m * 10 + unsigned(*p++ - '0');
    std::ptrdiff_t count = p - first;
    bool point = (kStopped || p < end) && *p == '.';
    if (point) {
        const char* fraction = ++p;
        while ((kStopped || p < end) && unsigned(*p - '0') < 10) m = m * 10 + unsigned(*p++ - '0');
        count += p - fraction;
        d.fractionDigits = p - fraction > 99 ? 99 : int(p - fraction);
    }
    if (count == 0 || count > 19) return nullptr;
    if (kStopped || p < end) {
        char c = char(*p | 0x20);
        if (c == 'e' || (c == 'x' && !point && count == 1 && m == 0)) return nullptr;
    }
    d.digits = m;
    return p;
}

// The end of the digits from p. kStopped: p lies in a view before a stop,
// and eight bytes are tested at once (each xor '0': a digit becomes its
// value; a byte of 0xFA or more carries into the next one, but is itself no
// digit, so the first one found is right).
template <bool kStopped>
inline const char* skipDigits(const char* p, const char* end) {
    if constexpr (kStopped) {
        for (;;) {
            std::uint64_t x = loadLittle<std::uint64_t>(p) ^ 0x3030303030303030u;
            std::uint64_t notDigit = (x & 0xF0F0F0F0F0F0F0F0u) | ((x + 0x0606060606060606u) & 0x1010101010101010u);
            if (notDigit) return p + std::countr_zero(notDigit) / 8;
            p += 8;
        }
    } else {
        while (p < end && unsigned(*p - '0') < 10) ++p;
        return p;
    }
}

// The end of a plain decimal at the start of s, whatever its number of
// digits, where its value is not wanted; nullptr where only the general
// rules can tell (no digits, an exponent, "0x", inf or nan). Where it
// succeeds, its end is strtod's.
template <bool kStopped = false>
inline const char* plainDecimalEnd(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    if (p < end && unsigned(*p - '0') >= 10) {
        while (p < end && isCSpace(*p)) ++p;
        if (p < end && (*p == '-' || *p == '+')) ++p;
    }
    const char* first = p;
    p = skipDigits<kStopped>(p, end);
    const char* integerEnd = p;
    bool point = (kStopped || p < end) && *p == '.';
    if (point) p = skipDigits<kStopped>(p + 1, end);
    std::ptrdiff_t count = p - first - point;
    if (count == 0) return nullptr;
    if (kStopped || p < end) {
        char c = char(*p | 0x20);
        if (c == 'e' || (c == 'x' && !point && integerEnd - first == 1 && *first == '0')) return nullptr;
    }
    return p;
}

// m / 10^k rounds once, as the C library rounds, when m and 10^k are exact
// doubles (m <= 2^53, k <= 22): then it is the correctly rounded value.
inline bool plainDouble(const PlainDecimal& d, double& value) {
    if (d.digits > (std::uint64_t(1) << 53) || d.fractionDigits > 22) return false;
    double v = double(d.digits) / kPow10[d.fractionDigits];
    value = d.negative ? -v : v;
    return true;
}

// As plainDouble for floats (m <= 2^24, k <= 10). Beyond that, rounding to
// double and then to float is still exact unless the double lies exactly on
// a midpoint between two floats: the true value lies on the same side of
// such a midpoint as its double, or on it. False where the general rules
// must decide.
inline bool plainFloat(const PlainDecimal& d, float& value) {
    float v;
    if (d.digits <= (std::uint64_t(1) << 24) && d.fractionDigits <= 10) {
        v = float(d.digits) / kPow10f[d.fractionDigits];
    } else {
        if (d.digits > (std::uint64_t(1) << 53) || d.fractionDigits > 22) return false;
        double wide = double(d.digits) / kPow10[d.fractionDigits];
        std::uint64_t bits = std::bit_cast<std::uint64_t>(wide);
        if ((bits & ((std::uint64_t(1) << 29) - 1)) == (std::uint64_t(1) << 28)) return false;
        v = float(wide);
    }
    value = d.negative ? -v : v;
    return true;
}

std::size_t parseInt32General(std::string_view s, std::int32_t& value);
std::size_t parseDoubleGeneral(std::string_view s, double& value);
std::size_t parseFloatGeneral(std::string_view s, float& value);

}  // namespace textnumbers

namespace textnumbers {

template <bool kStopped>
inline std::size_t readDouble(std::string_view s, double& value) {
    PlainDecimal d;
    if (const char* end = scanPlainDecimal<kStopped>(s, d))
        if (plainDouble(d, value)) return std::size_t(end - s.data());
    return parseDoubleGeneral(s, value);
}

template <bool kStopped>
inline std::size_t readFloat(std::string_view s, float& value) {
    PlainDecimal d;
    if (const char* end = scanPlainDecimal<kStopped>(s, d))
        if (plainFloat(d, value)) return std::size_t(end - s.data());
    return parseFloatGeneral(s, value);
}

template <bool kStopped>
inline std::size_t readDecimalLength(std::string_view s) {
    if (const char* end = plainDecimalEnd<kStopped>(s)) return std::size_t(end - s.data());
    double unused = 0;
    return parseDoubleGeneral(s, unused);
}

}  // namespace textnumbers

// The plain decimals are read inline; the rest by the general rules.
inline std::size_t parseDouble(std::string_view s, double& value) { return textnumbers::readDouble<false>(s, value); }
inline std::size_t parseFloat(std::string_view s, float& value) { return textnumbers::readFloat<false>(s, value); }
inline std::size_t decimalLength(std::string_view s) { return textnumbers::readDecimalLength<false>(s); }

// The same, for a view before a stop (see kReadAhead): faster.
inline std::size_t parseDoubleBeforeStop(std::string_view s, double& value) {
    return textnumbers::readDouble<true>(s, value);
}
inline std::size_t parseFloatBeforeStop(std::string_view s, float& value) {
    return textnumbers::readFloat<true>(s, value);
}
inline std::size_t decimalLengthBeforeStop(std::string_view s) { return textnumbers::readDecimalLength<true>(s); }

// Up to nine plain digits, the common case, are read inline.
inline std::size_t parseInt32(std::string_view s, std::int32_t& value) {
    std::size_t n = 0;
    std::uint32_t v = 0;
    while (n < s.size() && n < 10 && unsigned(s[n] - '0') < 10) v = v * 10 + unsigned(s[n++] - '0');
    if (n == 0 || n == 10) return textnumbers::parseInt32General(s, value);
    value = std::int32_t(v);
    return n;
}

// The same rules again, for a view followed in memory by at least
// kNumberPadding readable bytes of any value (a reader's buffer with room
// behind its end): the digits of a plain decimal are tested eight at a time.
inline constexpr std::size_t kNumberPadding = 16;

namespace textnumbers {

inline constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The decimal digits that open the eight bytes at p: their number (0 to 8)
// and, when there are 1 to 8, their value.
inline std::size_t leadingDigits8(const char* p, std::uint64_t& value) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
    // Digits become 0 to 9 and nothing else does. A byte of 10 or more sets
    // its high bit in the sum or in itself; the carry out of a byte above
    // 0x89 only reaches bytes after the first that is no digit.
    const std::uint64_t t = bytes ^ 0x3030303030303030u;
    const std::uint64_t stops = ((t + 0x7676767676767676u) | t) & 0x8080808080808080u;
    const std::size_t n = stops ? std::size_t(std::countr_zero(stops)) / 8 : 8;
    if (n == 0) return 0;
    // The digits moved up to the high bytes, zeros before them, then four
    // pairs, two quads and the whole in three multiplications.
    std::uint64_t v = t << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >> 32;
    value = v;
    return n;
}

// The eight bytes at p as a little-endian word.
inline std::uint64_t loadWord8(const char* p) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
    return bytes;
}

// The value of the n decimal digits (1 to 8) that open `bytes`, a word as
// loadWord8 gives it.
inline std::uint64_t wordDigitsValue(std::uint64_t bytes, std::size_t n) {
    std::uint64_t v = (bytes ^ 0x3030303030303030u) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    return ((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
            ((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >> 32;
}

// The value of the n decimal digits (1 to 8) at p, known to be digits.
inline std::uint64_t digitsValue8(const char* p, std::size_t n) { return wordDigitsValue(loadWord8(p), n); }

// The value of the digits of `whole` digits at p, a point and `fraction`
// digits, read as one run of whole + fraction digits (1 to 7 and 1 to 7,
// together at most 8): the word from p keeps its bytes before the point,
// the word from p + 1 gives the bytes after it. Nine bytes at p are read.
inline std::uint64_t pointedDigitsValue8(const char* p, std::size_t whole, std::size_t fraction) {
    const std::uint64_t before = (std::uint64_t(1) << (8 * whole)) - 1;
    return wordDigitsValue((loadWord8(p) & before) | (loadWord8(p + 1) & ~before), whole + fraction);
}

// A plain decimal of at most seven digits before and after its point, read
// from s and the padding behind it; else the rules of readDouble and
// readFloat.
template <class T>
inline std::size_t readPadded(std::string_view s, T& value) {
    const char* p = s.data();
    const std::size_t size = s.size();
    PlainDecimal d;
    std::size_t i = leadingDigits8(p, d.digits);
    if (i == 0 || i == 8 || i > size) {
        if constexpr (sizeof(T) == sizeof(float)) return readFloat<false>(s, value);
        else return readDouble<false>(s, value);
    }
    if (i < size && p[i] == '.') {
        std::uint64_t fraction = 0;
        std::size_t f = leadingDigits8(p + i + 1, fraction);
        if (f == 8 || i + 1 + f > size) {
            if constexpr (sizeof(T) == sizeof(float)) return readFloat<false>(s, value);
            else return readDouble<false>(s, value);
        }
        d.digits = d.digits * kPow10Int[f] + fraction;
        d.fractionDigits = int(f);
        i += 1 + f;
    }
    // An exponent, or the 'x' of "0x", carries the number on.
    if (i < size && (char(p[i] | 0x20) == 'e' || char(p[i] | 0x20) == 'x')) {
        if constexpr (sizeof(T) == sizeof(float)) return readFloat<false>(s, value);
        else return readDouble<false>(s, value);
    }
    if constexpr (sizeof(T) == sizeof(float)) {
        if (!plainFloat(d, value)) return parseFloatGeneral(s, value);
    } else {
        if (!plainDouble(d, value)) return parseDoubleGeneral(s, value);
    }
    return i;
}

}  // namespace textnumbers

// The value of a decimal whose digits are known: `whole` digits at p, then,
// when `fraction` is not -1, a point and that many digits (each part at
// most eight digits, p followed by eight readable bytes after its last
// digit). What strtod and strtof give for those characters.
namespace textnumbers {
// Such a decimal's digits as a word for wordDigitsValue and their number,
// when they are at most eight; false for a longer one.
[[gnu::always_inline]] inline bool knownDigitsWord(const char* p, std::size_t whole, int fraction,
                                                   std::uint64_t& word, std::size_t& n) {
    if (fraction <= 0) {
        word = loadWord8(p);
        n = whole;
        return true;
    }
    n = whole + std::size_t(fraction);
    if (n > 8) return false;
    const std::uint64_t before = (std::uint64_t(1) << (8 * whole)) - 1;
    word = (loadWord8(p) & before) | (loadWord8(p + 1) & ~before);
    return true;
}

// The digits of such a decimal as one integer, and their number after the point.
[[gnu::always_inline]] inline void knownDigits(const char* p, std::size_t whole, int fraction, PlainDecimal& d) {
    std::uint64_t word;
    std::size_t n;
    if (knownDigitsWord(p, whole, fraction, word, n)) {
        d.digits = wordDigitsValue(word, n);
    } else {
        d.digits = digitsValue8(p, whole) * kPow10Int[fraction] + digitsValue8(p + whole + 1, std::size_t(fraction));
    }
    d.fractionDigits = fraction > 0 ? fraction : 0;
}

[[gnu::always_inline]] inline double knownDouble(const PlainDecimal& d, const char* p, std::size_t whole, int fraction) {
    double v = 0;
    if (!plainDouble(d, v)) parseDoubleGeneral(std::string_view(p, whole + std::size_t(fraction + 1)), v);
    return v;
}

[[gnu::always_inline]] inline float knownFloat(const PlainDecimal& d, const char* p, std::size_t whole, int fraction) {
    // m / 10^k in double by a multiplication is within two units of its
    // last place (m is exact below 2^53, the inverse power and the product
    // each round once); rounded to float it is the quotient's float unless
    // it lies that close to a midpoint between two floats, left to the
    // division.
    static constexpr double kInverse[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
    if (d.digits <= (std::uint64_t(1) << 53)) {
        const double wide = double(d.digits) * kInverse[d.fractionDigits];
        const std::uint64_t low = std::bit_cast<std::uint64_t>(wide) & ((std::uint64_t(1) << 29) - 1);
        if (low - ((std::uint64_t(1) << 28) - 8) >= 16) return float(wide);
    }
    float v = 0;
    if (!plainFloat(d, v)) parseFloatGeneral(std::string_view(p, whole + std::size_t(fraction + 1)), v);
    return v;
}

#if defined(__SSE2__)
// wordDigitsValue of two words at once: the digits of each in eight 16-bit
// lanes, then pairs, fours and eights summed by three multiply-adds.
[[gnu::always_inline]] inline void wordDigitsValues(std::uint64_t a, std::size_t na, std::uint64_t b, std::size_t nb, std::uint64_t& va,
                             std::uint64_t& vb) {
    const std::uint64_t da = (a ^ 0x3030303030303030u) << (8 * (8 - na));
    const std::uint64_t db = (b ^ 0x3030303030303030u) << (8 * (8 - nb));
    const __m128i x = _mm_set_epi64x(std::int64_t(db), std::int64_t(da));
    const __m128i zero = _mm_setzero_si128();
    // The first digit is the most significant: it takes the larger weight.
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(x, zero), _mm_set1_epi32(0x0001000a)),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), _mm_set1_epi32(0x0001000a)));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    va = std::uint32_t(_mm_cvtsi128_si32(eights));
    vb = std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
}
#endif
}  // namespace textnumbers

inline double plainDigitsDouble(const char* p, std::size_t whole, int fraction) {
    textnumbers::PlainDecimal d;
    textnumbers::knownDigits(p, whole, fraction, d);
    return textnumbers::knownDouble(d, p, whole, fraction);
}
inline float plainDigitsFloat(const char* p, std::size_t whole, int fraction) {
    textnumbers::PlainDecimal d;
    textnumbers::knownDigits(p, whole, fraction, d);
    return textnumbers::knownFloat(d, p, whole, fraction);
}

// plainDigitsDouble of one decimal and plainDigitsFloat of another, their
// digits read together where each has at most eight.
[[gnu::always_inline]] inline void plainDigitsDoubleFloat(const char* p, std::size_t whole, int fraction, double& first,
                                                          const char* q,
                                   std::size_t qWhole, int qFraction, float& second) {
#if defined(__SSE2__)
    std::uint64_t a, b;
    std::size_t na, nb;
    if (textnumbers::knownDigitsWord(p, whole, fraction, a, na) &&
        textnumbers::knownDigitsWord(q, qWhole, qFraction, b, nb)) {
        textnumbers::PlainDecimal d, e;
        textnumbers::wordDigitsValues(a, na, b, nb, d.digits, e.digits);
        d.fractionDigits = fraction > 0 ? fraction : 0;
        e.fractionDigits = qFraction > 0 ? qFraction : 0;
        first = textnumbers::knownDouble(d, p, whole, fraction);
        second = textnumbers::knownFloat(e, q, qWhole, qFraction);
        return;
    }
#endif
    first = plainDigitsDouble(p, whole, fraction);
    second = plainDigitsFloat(q, qWhole, qFraction);
}

inline std::size_t parseDoublePadded(std::string_view s, double& value) { return textnumbers::readPadded(s, value); }
inline std::size_t parseFloatPadded(std::string_view s, float& value) { return textnumbers::readPadded(s, value); }
