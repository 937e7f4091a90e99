/*
 * Reads and prints numbers with from_chars and to_chars, and turns to the C library where those
 * would give a different result. The input views need no terminator, and each parser returns the
 * characters used, or 0 with the value set to 0.
 */
#include "spectra/TextNumbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Characters after the optional sign that from_chars cannot take as strtod
// would: hexadecimal, inf and nan spellings.
bool needsCLibrary(const char* p, const char* end) {
    if (p >= end) return false;
    if (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) return true;
    char c = *p;
    return c == 'i' || c == 'I' || c == 'n' || c == 'N';
}

template <class T>
std::size_t parseWithCLibrary(std::string_view s, T& value) {
    std::string copy(s);  // strtod needs a terminated text
    char* stop = nullptr;
    errno = 0;
    if constexpr (sizeof(T) == sizeof(float))
        value = std::strtof(copy.c_str(), &stop);
    else
        value = std::strtod(copy.c_str(), &stop);
    return std::size_t(stop - copy.c_str());
}

template <class T>
std::size_t parseFloating(std::string_view s, T& value) {
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    std::size_t j = i;
    bool negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
        negative = s[j] == '-';
        ++j;
    }
    const char* first = s.data() + j;
    const char* last = s.data() + s.size();
    if (needsCLibrary(first, last)) return parseWithCLibrary(s, value);
    // from_chars takes a minus itself, so without this check "+-5" would be read as -5, where
    // strtod finds no number.
    if (first < last && (*first == '+' || *first == '-')) {
        value = 0;
        return 0;
    }
    T v{};
    auto [stop, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (stop == first) {
        value = 0;
        return 0;
    }
    // from_chars leaves the value unset when out of range; strtod supplies the infinity for 1e999,
    // or the tiny value or zero.
    if (ec == std::errc::result_out_of_range) return parseWithCLibrary(s, value);
    value = negative ? -v : v;
    return std::size_t(stop - s.data());
}

}  // namespace

std::size_t parseDouble(std::string_view s, double& value) { return parseFloating(s, value); }
std::size_t parseFloat(std::string_view s, float& value) { return parseFloating(s, value); }

std::size_t parseInt32(std::string_view s, std::int32_t& value) {
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    bool negative = false;
    std::size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
        negative = s[j] == '-';
        ++j;
    }
    std::size_t k = j;
    std::int64_t v = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
        // Accumulation stops once v passes 2147483648, so it cannot overflow 64 bits, but the
        // remaining digits still count as used: "99999999999" gives 2147483647 and returns 11.
        if (v <= std::int64_t(INT32_MAX) + 1) v = v * 10 + (s[k] - '0');
        ++k;
    }
    if (k == j) {
        value = 0;
        return 0;
    }
    // The sign is applied before clamping, so -2147483648 is kept exactly.
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    value = std::int32_t(v);
    return k;
}

// The returned end is the only reliable mark of the length, since to_chars writes no terminator.
char* formatFixed(char* out, double value, int precision) {
    if (precision < 0) precision = 6;
    if (std::isfinite(value)) {
        auto [end, ec] = std::to_chars(out, out + kFixedMax, value, std::chars_format::fixed, precision);
        if (ec == std::errc()) return end;
    }
    // printf spells the non-finite values "inf", "-inf", "nan", "-nan"; a text
    // longer than the buffer is cut there
    int n = std::snprintf(out, kFixedMax, "%.*f", precision, value);
    // snprintf returns the full length even when it cuts: 1e300 with 60 decimals needs 362
    // characters, so the end is held at 349.
    return out + (n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), kFixedMax - 1));
}
