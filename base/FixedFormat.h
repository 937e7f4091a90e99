#pragma once
// Fixed-point numbers as printf's "%.*f" writes them, without going through
// printf: the same characters for every double and precision.

#include <cstddef>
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
char* writeFixed(char* out, double value, int precision);

// As writeFixed, appended to `out`, for any precision and never cut.
void appendFixed(std::string& out, double value, int precision);
