/*
 * Turns raw attribute text into hashes, counts and decoded strings, keeping no state between
 * calls.
 */
#include "mzml/MzmlSpectrum.h"

#include <cstdint>

#include "mzml/XmlScanner.h"
#include "base/TextNumbers.h"

std::uint64_t mzmlIdHash(std::string_view s) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

std::int64_t mzmlCount(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n && isCSpace(s[i])) ++i;
    while (n > i && isCSpace(s[n - 1])) --n;
    if (i == n) return -1;
    std::int64_t v = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        // Checked before multiplying: up to this limit v * 10 + 9 still fits, so a number too long
        // gives -1 instead of overflowing.
        if (v > (INT64_MAX - 9) / 10) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool mzmlAttribute(std::string_view attributes, std::string_view name, std::string& out) {
    std::string_view raw;
    if (!findXmlAttribute(attributes, name, raw)) return false;
    decodeMzmlAttribute(raw, out);
    return true;
}

void decodeMzmlAttribute(std::string_view raw, std::string& out) {
    // Every entity starts with '&', so text without one is copied as it stands.
    if (raw.find('&') == std::string_view::npos) out.assign(raw);
    else decodeXmlEntities(raw, out);
}
