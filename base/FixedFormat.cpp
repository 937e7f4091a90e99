#include "base/FixedFormat.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using fixedformat::digitCount;
using fixedformat::eightDigits;
using fixedformat::kPow10;
using fixedformat::kScale;

// Scaled values at or above this go to the exact conversion: below it the
// scaled value's integer part is exact and fits any split below.
constexpr double kFastLimit = 4e15;

// Writes the `width` (1 to 8) low digits of n < 10^8 at p; writes 8 bytes.
inline char* putDigits8(char* p, std::uint64_t n, int width) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t d = eightDigits(n) >> (8 * (8 - width));
        std::memcpy(p, &d, 8);
    } else {
        for (int i = width - 1; i >= 0; --i) {
            p[i] = char('0' + n % 10);
            n /= 10;
        }
    }
    return p + width;
}

// Writes the `width` (1 to 16) low digits of n < 10^16 at p.
inline char* putDigits(char* p, std::uint64_t n, int width) {
    if (width <= 8) return putDigits8(p, n, width);
    p = putDigits8(p, n / 100000000, width - 8);
    return putDigits8(p, n % 100000000, 8);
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

// The non-finite values as printf spells them; nullptr for finite ones.
inline const char* nonFiniteText(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return nullptr;
}

}  // namespace

char* fixedformat::writeFixedGeneral(char* out, double value, int precision) {
    if (precision < 0) precision = 6;
    // Fast path: scale to an integer in double arithmetic. The scaled value
    // carries at most half an ulp of error, which can change the rounding
    // only when its fraction lies next to one half; those cases, and values
    // too large for exact integers, go to the exact conversion.
    if (precision <= 15) {
        double x = std::fabs(value) * kScale[precision];
        if (x < kFastLimit) {  // false for NaN
            std::uint64_t f = std::uint64_t(x);
            double d = x - double(f);  // exact: x and f are close doubles below 2^52
            if (std::fabs(d - 0.5) > x * 0x1p-50 + 0x1p-60) {
                std::uint64_t n = f + (d > 0.5 ? 1 : 0);
                char* p = out;
                *p = '-';
                p += std::signbit(value);
                if (precision == 0) return putDigits(p, n, digitCount(n));
                std::uint64_t fraction;
                std::uint64_t whole = splitAtPoint(n, precision, fraction);
                p = putDigits(p, whole, digitCount(whole));
                *p++ = '.';
                return putDigits(p, fraction, precision);
            }
        }
    }
    if (const char* text = nonFiniteText(value)) {
        std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return out + n;
    }
    auto [end, ec] = std::to_chars(out, out + (kFixedMax - 1), value, std::chars_format::fixed, precision);
    if (ec == std::errc()) return end;
    // Longer than the room: the text is cut, as snprintf would cut it.
    std::string whole;
    appendFixed(whole, value, precision);
    std::memcpy(out, whole.data(), kFixedMax - 1);
    return out + (kFixedMax - 1);
}

void appendFixed(std::string& out, double value, int precision) {
    if (precision < 0) precision = 6;
    if (precision <= kFixedMaxPrecision) {
        char text[kFixedMax];
        out.append(text, std::size_t(writeFixed(text, value, precision) - text));
        return;
    }
    if (const char* text = nonFiniteText(value)) {
        out += text;
        return;
    }
    // Sign, the 309 digits of DBL_MAX, the point and the decimals.
    std::size_t at = out.size();
    out.resize(at + 311 + std::size_t(precision));
    auto [end, ec] = std::to_chars(out.data() + at, out.data() + out.size(), value, std::chars_format::fixed, precision);
    out.resize(ec == std::errc() ? std::size_t(end - out.data()) : at);
}
