/*
 * Turns a RAW scan's filter line into a kind and a precursor m/z by plain substring searches.
 * parseScanFilter fetches the line, lets interpretFilterLine decide what it means, and asks for
 * the two trailers only when that result says so. Searches report a miss as -1, and piece absorbs
 * the odd ranges this can produce.
 */
#include "rawfile/ScanFilter.h"

#include "base/TextNumbers.h"

namespace {

constexpr std::string_view kMonoMzLabel = "Monoisotopic M/Z:";
constexpr std::string_view kChargeLabel = "Charge State:";

// Position of the first occurrence of `what` at or after `from`; -1 when none.
std::int64_t findFrom(std::string_view line, std::string_view what, std::int64_t from = 0) {
    // A negative `from` would become a huge position here and find nothing, so callers pass 0 or
    // an offset built from an earlier hit.
    std::size_t at = line.find(what, std::size_t(from));
    return at == std::string_view::npos ? -1 : std::int64_t(at);
}

// The piece of `line` from `start` of `length` characters: a negative start or
// length counts as 0, and a piece reaching past the end ends at the end.
std::string_view piece(std::string_view line, std::int64_t start, std::int64_t length) {
    if (start < 0) start = 0;
    if (length < 0) length = 0;
    std::int64_t size = std::int64_t(line.size());
    // substr throws for a start past the end, so such a start yields an empty piece first.
    if (start >= size) return {};
    if (length > size - start) length = size - start;
    return line.substr(std::size_t(start), std::size_t(length));
}

double numberIn(std::string_view text) {
    double value = 0;
    parseDouble(text, value);
    return value;
}

}  // namespace

FilterLineMeaning interpretFilterLine(std::string_view line) {
    FilterLineMeaning m;
    std::int64_t at = findFrom(line, "@");
    if (at >= 0) {
        m.hasPrecursor = true;
        if (std::int64_t full = findFrom(line, "Full ms2"); full >= 0) {
            m.kind = ScanKind::MS2;
            m.precursorMz = numberIn(piece(line, full + 9, at - full - 9));
            m.readsTrailers = true;
        } else if (std::int64_t srm = findFrom(line, "SRM ms2"); srm >= 0) {
            m.kind = ScanKind::SRM;
            m.precursorMz = numberIn(piece(line, srm + 8, at - srm - 8));
        } else {
            // MS3: the precursor stands between the first blank after the
            // first '@' and the second '@'.
            std::int64_t blank = findFrom(line, " ", at + 1);
            std::int64_t nextAt = findFrom(line, "@", at + 1);
            m.kind = ScanKind::MS3;
            // Without a second '@' the length is zero or negative, so the piece is empty and the
            // precursor becomes 0.
            m.precursorMz = numberIn(piece(line, blank, nextAt - blank));
        }
        return m;
    }
    // "u Z ms" contains "Z ms", so it has to be tested first or these scans would count as ZS.
    if (findFrom(line, "u Z ms") >= 0) {
        m.kind = ScanKind::UZS;
        m.readsTrailers = true;
    } else if (findFrom(line, "Z ms") >= 0) {
        m.kind = ScanKind::ZS;
        m.readsTrailers = true;
    } else if (findFrom(line, "Full ms") >= 0) {
        m.kind = ScanKind::MS1;
    } else if (std::int64_t srm = findFrom(line, "SRM ms2"); srm >= 0) {
        std::int64_t bracket = findFrom(line, "[", srm);
        m.kind = ScanKind::SRM;
        m.hasPrecursor = true;
        m.precursorMz = numberIn(piece(line, srm + 8, bracket - srm - 8));
    }
    return m;
}

RawCallStatus parseScanFilter(const RawComponent& component, std::int32_t scan, ScanFilterInfo& info) {
    info.charge = 0;
    info.monoMz = 0;
    info.filterText.clear();
    if (std::int32_t code = component.getFilterText(scan, info.filterText); code < 0)
        return {"getFilterText", code};
    FilterLineMeaning m = interpretFilterLine(info.filterText);
    info.kind = m.kind;
    // The old value may outlive an MS1 scan; readRawScan uses it only for kinds that set it here.
    if (m.hasPrecursor) info.precursorMz = m.precursorMz;
    if (!m.readsTrailers) return {};
    RawTrailerValue value;
    if (std::int32_t code = component.getTrailerValue(scan, kMonoMzLabel, value); code < 0)
        return {"getTrailerValue", code};
    info.monoMz = trailerAsDouble(value);
    // Emptied so that nothing of the monoisotopic trailer can pass for a charge.
    value = RawTrailerValue{};
    if (std::int32_t code = component.getTrailerValue(scan, kChargeLabel, value); code < 0)
        return {"getTrailerValue", code};
    info.charge = trailerAsInt16(value);
    return {};
}
