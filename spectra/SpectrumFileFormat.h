#pragma once
// The spectrum file formats, by number; mzML came last and keeps its own
// number.

#include <cstdint>

enum class SpectrumFileFormat : std::int32_t {
    bms1 = 0,
    bms2 = 1,
    cms1 = 2,
    cms2 = 3,
    mgf = 4,
    ms1 = 5,
    ms2 = 6,
    msmat = 7,
    mzXML = 8,
    mzData = 9,
    raw = 10,
    sqlite3 = 11,
    psm = 12,
    uzs = 13,
    zs = 14,
    unrecognized = 15,
    mzML = 16,
};
