#pragma once
// Fixed-point numbers as printf's "%.*f" writes them, without going through
// printf: the same characters for every double and precision.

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
// characters; it may be written past the returned end. A text longer than
// kFixedMax - 1 characters (a huge value with more than kFixedMaxPrecision
// decimals) is cut there: appendFixed writes such texts whole.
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

// Number of decimal digits of n (1 for 0), without a loop: n | 1 has as
// many digits as n, and at least one.
inline int digitCount(std::uint64_t n) {
    n |= 1;
    int t = ((64 - std::countl_zero(n)) * 1233) >> 12;  // floor(log10(2) * bits)
    return t + (n >= kPow10[t]);
}

// The eight decimal digits of n < 10^8, leading zeros included, as eight
// characters in the order they are written, the first in the lowest byte:
// the halves, quarters and eighths are split in parallel lanes by
// multiplications that divide exactly in the ranges they see.
inline std::uint64_t eightDigits(std::uint64_t n) {
    std::uint64_t v = (n / 10000) | ((n % 10000) << 32);
    std::uint64_t q = ((v * 10486) >> 20) & 0x0000007F0000007Full;  // lanes < 10^4: v / 100
    v = q | ((v - q * 100) << 16);
    q = ((v * 103) >> 10) & 0x000F000F000F000Full;  // lanes < 100: v / 10
    v = q | ((v - q * 10) << 8);
    return v | 0x3030303030303030ull;
}

// Every value and precision; writeFixed keeps the common case inline.
char* writeFixedGeneral(char* out, double value, int precision);

}  // namespace fixedformat

// The common case: up to 7 decimals and at most 8 digits in all, so that
// one set of eight digits holds the whole text but its sign and point. The
// value is scaled to an integer in double arithmetic; the scaled value
// carries at most half an ulp of error, which can change the rounding only
// when its fraction lies next to one half: those go the general way.
inline char* writeFixed(char* out, double value, int precision) {
    using namespace fixedformat;
    if constexpr (std::endian::native == std::endian::little) {
        if (unsigned(precision) <= 7) {
            double x = std::fabs(value) * kScale[precision];
            if (x < 99999999.0) {  // false for NaN
                std::uint64_t f = std::uint64_t(x);
                double d = x - double(f);  // exact: x and f are close doubles below 2^27
                if (std::fabs(d - 0.5) > x * 0x1p-50 + 0x1p-60) {
                    std::uint64_t n = f + (d > 0.5 ? 1 : 0);  // below 10^8
                    char* p = out;
                    *p = '-';
                    p += std::signbit(value);
                    std::uint64_t digits = eightDigits(n);
                    // The leading zeros are the low bytes that hold '0' alone;
                    // those the decimals need stay ("0.0012").
                    int length = 8 - (std::countr_zero(digits ^ 0x3030303030303030ull) >> 3);
                    if (length <= precision) length = precision + 1;
                    digits >>= 8 * (8 - length);
                    if (precision == 0) {
                        std::memcpy(p, &digits, 8);
                        return p + length;
                    }
                    int whole = length - precision;  // 1 to 7
                    std::uint64_t head = (digits & ((std::uint64_t(1) << (8 * whole)) - 1)) |
                                         (std::uint64_t('.') << (8 * whole));
                    std::uint64_t tail = digits >> (8 * whole);
                    std::memcpy(p, &head, 8);
                    std::memcpy(p + whole + 1, &tail, 8);
                    return p + length + 1;
                }
            }
        }
    }
    return writeFixedGeneral(out, value, precision);
}
