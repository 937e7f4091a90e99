#pragma once
// Number reading with the C library's rules, and fixed-point printing that
// gives the digits of printf's "%.*f".

#include <cstddef>
#include <cstdint>
#include <string_view>

// strtod's rules: leading white space, optional sign, longest valid prefix
// (decimal, hexadecimal, inf, nan), 0 when there is none, +-HUGE_VAL or a
// denormal/0 out of range. Returns the number of characters used (0 when no
// number was found, in which case value is 0).
std::size_t parseDouble(std::string_view s, double& value);
// strtof's rules, as parseDouble (scanf's %f reads single precision this way).
std::size_t parseFloat(std::string_view s, float& value);
// strtol's rules in base 10 (leading white space, sign, digits, 0 when none),
// the value saturated to the int32 range as atoi and scanf's %d are expected
// to behave on overflow.
std::size_t parseInt32(std::string_view s, std::int32_t& value);

inline bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Writes `value` as "%.*f" would with `precision` digits (negative precision
// counts as 6, as printf does) and returns the end. `out` needs room for
// kFixedMax characters; a longer text (a huge value with many decimals) is cut
// to kFixedMax - 1 characters.
inline constexpr std::size_t kFixedMax = 350;
char* formatFixed(char* out, double value, int precision);
