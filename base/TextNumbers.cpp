/*
 * Handles the number spellings that the inline readers of the header pass on, and the 64-bit
 * integers. Floating-point text goes to std::from_chars, with the C library called for the
 * spellings and ranges where the two differ; integers go through scanInteger, which yields a sign
 * and a capped magnitude for the callers to join. A count of 0 means that no number was found.
 */
#include "base/TextNumbers.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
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
    // The copy starts where s does, so this count includes the leading white space and sign.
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
    // from_chars takes a minus sign itself, so without this test "+-5" would be read as a number.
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
    // from_chars leaves v unset here, while strtod gives the infinity, denormal or zero that
    // callers expect.
    if (ec == std::errc::result_out_of_range) return parseWithCLibrary(s, value);
    value = negative ? -v : v;
    return std::size_t(stop - s.data());
}

// The digit run from s[i]: its end, and its value saturated to UINT64_MAX.
inline std::size_t digitRun(std::string_view s, std::size_t i, std::uint64_t& value) {
    std::uint64_t v = 0;
    for (; i < s.size() && unsigned(s[i] - '0') < 10; ++i) {
        unsigned d = unsigned(s[i] - '0');
        // Tested before multiplying, so v cannot wrap: from 1844674407370955161 a 5 gives exactly
        // UINT64_MAX, a 6 saturates. Once saturated, v stays there, and the remaining digits are
        // still consumed.
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    value = v;
    return i;
}

// White space, sign and digits as strtol reads them: the index after the
// digits (0 when there are none), their value saturated to `limit` and the
// sign.
inline std::size_t scanInteger(std::string_view s, std::uint64_t limit, std::uint64_t& magnitude, bool& negative) {
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint64_t v = 0;
    std::size_t stop = digitRun(s, i, v);
    if (stop == i) return 0;
    magnitude = v < limit ? v : limit;
    return stop;
}

}  // namespace

std::size_t textnumbers::parseDoubleGeneral(std::string_view s, double& value) { return parseFloating(s, value); }
std::size_t textnumbers::parseFloatGeneral(std::string_view s, float& value) { return parseFloating(s, value); }

std::size_t parseDigits(std::string_view s, std::uint64_t& value) { return digitRun(s, 0, value); }

std::size_t textnumbers::parseInt32General(std::string_view s, std::int32_t& value) {
    std::uint64_t m = 0;
    bool negative = false;
    // One more than INT32_MAX, so that -2147483648 keeps its magnitude; "-9999999999" is capped to
    // the same value, and positive numbers are cut back by one below.
    std::size_t used = scanInteger(s, std::uint64_t(INT32_MAX) + 1, m, negative);
    if (used == 0) {
        value = 0;
        return 0;
    }
    if (negative)
        value = std::int32_t(-std::int64_t(m));
    else
        value = m > std::uint64_t(INT32_MAX) ? INT32_MAX : std::int32_t(m);
    return used;
}

std::size_t parseInt64(std::string_view s, std::int64_t& value) {
    std::uint64_t m = 0;
    bool negative = false;
    std::size_t used = scanInteger(s, std::uint64_t(INT64_MAX) + 1, m, negative);
    if (used == 0) {
        value = 0;
        return 0;
    }
    // A magnitude of 2^63 has no positive int64 to negate, so INT64_MIN is given directly.
    if (negative)
        value = m > std::uint64_t(INT64_MAX) ? INT64_MIN : -std::int64_t(m);
    else
        value = m > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(m);
    return used;
}
