#include "base/FixedFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The non-finite values as printf spells them; nullptr for finite ones.
inline const char* nonFiniteText(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return nullptr;
}

}  // namespace

char* fixedformat::writeFixedGeneral(char* out, double value, int precision) {
    if (precision < 0) return writeFixed(out, value, 6);  // as printf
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
