#pragma once
// Reading a RAW scan's filter line (e.g. "ITMS + c NSI d Full ms2
// 445.30@cid35.00 [110.00-905.00]") into the scan's kind and precursor m/z,
// and, for the kinds that need them, its charge and monoisotopic m/z from the
// scan's trailer values.

#include <cstdint>
#include <string>
#include <string_view>

#include "rawfile/RawComponent.h"
#include "spectra/ScanSpectrum.h"

// What the filter line alone says about its scan. All searches are
// case-sensitive; a precursor piece without a number gives 0.
struct FilterLineMeaning {
    ScanKind kind = ScanKind::NotSet;
    bool hasPrecursor = false;   // MS2, MS3 and SRM lines name a precursor
    double precursorMz = 0;      // valid when hasPrecursor
    bool readsTrailers = false;  // MS2, ZS and UZS scans take charge and monoisotopic m/z from trailers
};
FilterLineMeaning interpretFilterLine(std::string_view line);

struct ScanFilterInfo {
    ScanKind kind = ScanKind::NotSet;
    double precursorMz = 0;  // set for MS2, MS3 and SRM; left as it was otherwise
    std::string filterText;  // the filter line itself, whole
    std::int32_t charge = 0;  // from "Charge State:" (MS2, ZS, UZS), else 0
    double monoMz = 0;        // from "Monoisotopic M/Z:" (MS2, ZS, UZS), else 0
};

// Asks the component for the filter line of `scan` and, where the kind needs
// them, the trailers "Monoisotopic M/Z:" and then "Charge State:". The status
// names the first call that failed; `info` is then incomplete.
RawCallStatus parseScanFilter(const RawComponent& component, std::int32_t scan, ScanFilterInfo& info);
