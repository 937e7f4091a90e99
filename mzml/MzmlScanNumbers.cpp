/*
 * Finds a spectrum's level and scan number from its parsed state. The id text is tried first,
 * unless ordinalScanNumbers rules it out, and the spectrum's position in the run is the fallback.
 */
#include "mzml/MzmlScanNumbers.h"

#include <string_view>

#include "base/TextNumbers.h"

namespace {

bool wholeNumber(std::string_view s, std::int32_t& value) {
    // Ten digits are enough for INT32_MAX (2147483647) and cannot overflow the 64-bit sum; 0 and
    // larger values are refused after the loop.
    if (s.empty() || s.size() > 10) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > INT32_MAX) return false;
    value = std::int32_t(v);
    return true;
}

}  // namespace

int kindLevel(const SpectrumState& st) {
    if (st.haveMsLevel) return st.msLevel;
    return st.ms1Type ? 1 : 0;
}

ScanKind kindOfLevel(int level) {
    switch (level) {
    case 1: return ScanKind::MS1;
    case 2: return ScanKind::MS2;
    case 3: return ScanKind::MS3;
    default: return ScanKind::NotSet;
    }
}

std::int32_t scanNumberOf(const MzmlInput& r, const SpectrumState& st) {
    if (!r.ordinalScanNumbers) {
        std::string_view id = st.id;
        std::string_view lastValue;
        bool haveLast = false;
        std::size_t i = 0;
        while (i < id.size()) {
            while (i < id.size() && isCSpace(id[i])) ++i;
            std::size_t start = i;
            while (i < id.size() && !isCSpace(id[i])) ++i;
            std::string_view pair = id.substr(start, i - start);
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) {
                // A word without '=' voids the value before it, so "spectrum=5 extra" falls back
                // to the position.
                haveLast = false;
                continue;
            }
            std::int32_t n;
            if (pair.substr(0, eq) == "scan" && wholeNumber(pair.substr(eq + 1), n)) return n;
            lastValue = pair.substr(eq + 1);
            haveLast = true;
        }
        std::int32_t n;
        if (haveLast && wholeNumber(lastValue, n)) return n;
    }
    // Without a usable index attribute, spectraRead must already count this spectrum: at 5 read,
    // index is 4 and the number 5.
    std::int64_t index = st.index >= 0 ? st.index : r.spectraRead - 1;
    return index + 1 > INT32_MAX ? INT32_MAX : std::int32_t(index + 1);
}
