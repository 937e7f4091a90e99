#pragma once
// Fixed-point numbers as printf's "%.*f" writes them, without going through
// printf: the same characters for every double and precision.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Room a writeFixed call needs at `out`, whatever it writes: the longest text
// with kFixedMaxPrecision decimals (-DBL_MAX) takes 349 characters.
inline constexpr std::size_t kFixedMax = 350;
inline constexpr int kFixedMaxPrecision = 38;

// Writes `value` as "%.*f" would with `precision` decimals (a negative
// precision counts as 6, as in printf; non-finite values are "inf", "-inf",
// "nan" and "-nan") and returns the end. `out` must have room for kFixedMax
// characters. A text longer than kFixedMax - 1 characters (a huge value with
// more than kFixedMaxPrecision decimals) is cut there: appendFixed writes
// such texts whole.
inline char* writeFixed(char* out, double value, int precision);

// As writeFixed, appended to `out`, for any precision and never cut.
void appendFixed(std::string& out, double value, int precision);

namespace fixedformat {

inline constexpr double kScale[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
inline constexpr std::uint64_t kPow10[] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "0000" to "9999", and room after the last for 4-byte loads at any offset
// of an entry.
constexpr std::array<char, 40004> makeFourDigits() {
    std::array<char, 40004> t{};
    for (int n = 0; n < 10000; ++n) {
        t[std::size_t(4 * n)] = char('0' + n / 1000);
        t[std::size_t(4 * n + 1)] = char('0' + n / 100 % 10);
        t[std::size_t(4 * n + 2)] = char('0' + n / 10 % 10);
        t[std::size_t(4 * n + 3)] = char('0' + n % 10);
    }
    return t;
}
inline constexpr std::array<char, 40004> kFourDigits = makeFourDigits();

// For n below 10^4: the digits of n without leading zeros from the first
// byte of entry n, and their count in its last byte (kShortNumberLength),
// so that a number is stored with one 8-byte copy and its length read from
// the same line of the table.
inline constexpr std::size_t kShortNumberLength = 7;
constexpr std::array<char, 80000> makeShortNumbers() {
    std::array<char, 80000> t{};
    for (int n = 0; n < 10000; ++n) {
        const int len = n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : 4;
        int v = n;
        for (int i = len - 1; i >= 0; --i, v /= 10) t[std::size_t(8 * n + i)] = char('0' + v % 10);
        t[std::size_t(8 * n) + kShortNumberLength] = char(len);
    }
    return t;
}
inline constexpr std::array<char, 80000> kShortNumbers = makeShortNumbers();

// Writes the `count` low decimal digits of n backwards, ending at `end`.
inline void putDigitsBackwards(char* end, std::uint64_t n, int count) {
    while (count >= 4) {
        std::memcpy(end -= 4, kFourDigits.data() + 4 * (n % 10000), 4);
        n /= 10000;
        count -= 4;
    }
    while (count >= 2) {
        std::memcpy(end -= 2, kDigitPairs + 2 * (n % 100), 2);
        n /= 100;
        count -= 2;
    }
    if (count) *--end = char('0' + n % 10);
}

// Writes all digits of n (at least one) backwards, ending at `end`.
inline void putNumberBackwards(char* end, std::uint64_t n) {
    while (n >= 10000) {
        std::memcpy(end -= 4, kFourDigits.data() + 4 * (n % 10000), 4);
        n /= 10000;
    }
    while (n >= 100) {
        std::memcpy(end -= 2, kDigitPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (n >= 10)
        std::memcpy(end - 2, kDigitPairs + 2 * n, 2);
    else
        end[-1] = char('0' + n);
}

// Number of decimal digits of n (1 for 0). Branches, not arithmetic: they
// are well predicted on the values of a peak list, and the end of the text
// is then known before its digits are.
inline int digitCount(std::uint64_t n) {
    int d = 1;
    for (;;) {
        if (n < 10) return d;
        if (n < 100) return d + 1;
        if (n < 1000) return d + 2;
        if (n < 10000) return d + 3;
        n /= 10000;
        d += 4;
    }
}

// n split at 10^precision; the common precisions get a constant divisor.
inline std::uint64_t splitAtPoint(std::uint64_t n, int precision, std::uint64_t& fraction) {
    std::uint64_t whole;
    switch (precision) {
    case 1: whole = n / 10; break;
    case 2: whole = n / 100; break;
    case 3: whole = n / 1000; break;
    case 4: whole = n / 10000; break;
    case 5: whole = n / 100000; break;
    case 6: whole = n / 1000000; break;
    default: whole = n / kPow10[precision]; break;
    }
    fraction = n - whole * kPow10[precision];
    return whole;
}

// Every value and precision; writeFixed keeps the common case inline.
char* writeFixedGeneral(char* out, double value, int precision);

// x = v * 10^p (0 <= x < 2^52; v a double, 10^p a double, x their exact
// product rounded once) rounded to an integer as printf rounds v at p
// decimals; false when x is a half-integer. Adding 2^52 rounds x to an
// integer. Rounding never decreases and the half-integers below 2^52 are
// doubles, so an x strictly between two of them comes from an exact product
// between the same two, which rounds to the same integer; at a half-integer
// the exact product may lie on either side: those are left to the general
// writer.
inline bool roundedScaled(double x, std::uint64_t& n) {
    constexpr double kTwo52 = 0x1p52;
    const double y = x + kTwo52;
    if (std::fabs(x - (y - kTwo52)) == 0.5) return false;
    n = std::bit_cast<std::uint64_t>(y) - std::bit_cast<std::uint64_t>(kTwo52);
    return true;
}

// |value| * 10^precision rounded to an integer as printf rounds it, for
// precisions up to 15 and scaled values below 4e15; false where double
// arithmetic cannot be sure of it (roundedScaled).
inline bool scaledRounded(double value, int precision, std::uint64_t& n) {
    if (unsigned(precision) > 15) return false;
    const double x = std::fabs(value) * kScale[precision];
    if (!(x < 4e15)) return false;  // also NaN
    return roundedScaled(x, n);
}

}  // namespace fixedformat

// The common case: up to 15 decimals, the value scaled to an integer below
// 4e15 that double arithmetic rounds surely (scaledRounded); all other
// values go the general way. The length is known before the digits, so they
// go straight to their place, last digit first.
inline char* writeFixed(char* out, double value, int precision) {
    using namespace fixedformat;
    std::uint64_t n;
    if (scaledRounded(value, precision, n)) {
        char* p = out;
        if (std::signbit(value)) *p++ = '-';
        if (precision == 0) {
            char* end = p + digitCount(n);
            putNumberBackwards(end, n);
            return end;
        }
        std::uint64_t fraction;
        std::uint64_t whole = splitAtPoint(n, precision, fraction);
        char* point = p + digitCount(whole);
        char* end = point + 1 + precision;
        putDigitsBackwards(end, fraction, precision);
        *point = '.';
        putNumberBackwards(point, whole);
        return end;
    }
    return writeFixedGeneral(out, value, precision);
}
