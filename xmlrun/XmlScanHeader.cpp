#include "xmlrun/XmlScanHeader.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>

#include "base/TextNumbers.h"
#include "xmlrun/XmlTags.h"

namespace {

void copyText(char (&dst)[kHeaderTextSize], std::string_view text) {
    std::size_t n = text.size() < kHeaderTextSize - 1 ? text.size() : kHeaderTextSize - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

std::int32_t intValue(std::string_view v) {
    std::int32_t n = 0;
    parseInt32(v, n);
    return n;
}

double doubleValue(std::string_view v) {
    double d = 0;
    parseDouble(v, d);
    return d;
}

// The mzXML scan attributes, in the order in which an attribute name is
// compared with them: the first name that the attribute's name ends with
// decides (so "xmsLevel" counts as msLevel; the comparison is case-sensitive,
// so "mergedScanNum" is not "num").
enum class ScanField {
    num, basePeakMz, totIonCurrent, basePeakIntensity, msLevel, peaksCount, retentionTime, lowMz, highMz,
    startMz, endMz, scanType, collisionEnergy, merged, mergedScanNum, centroided, none
};
struct NamedField {
    std::string_view name;
    ScanField field;
};
constexpr NamedField kScanFields[] = {
    {"num", ScanField::num},
    {"basePeakMz", ScanField::basePeakMz},
    {"totIonCurrent", ScanField::totIonCurrent},
    {"basePeakIntensity", ScanField::basePeakIntensity},
    {"msLevel", ScanField::msLevel},
    {"peaksCount", ScanField::peaksCount},
    {"retentionTime", ScanField::retentionTime},
    {"lowMz", ScanField::lowMz},
    {"highMz", ScanField::highMz},
    {"startMz", ScanField::startMz},
    {"endMz", ScanField::endMz},
    {"scanType", ScanField::scanType},
    {"collisionEnergy", ScanField::collisionEnergy},
    {"merged", ScanField::merged},
    {"mergedScanNum", ScanField::mergedScanNum},
    {"centroided", ScanField::centroided},
};

// The fields of kScanFields by the last letter of their names, in table
// order: only those can end an attribute's name.
struct FieldsEndingIn {
    std::uint8_t count = 0;
    std::uint8_t field[8] = {};
};
constexpr auto kFieldsByLastLetter = [] {
    std::array<FieldsEndingIn, 256> t{};
    for (std::size_t k = 0; k < std::size(kScanFields); ++k) {
        FieldsEndingIn& e = t[std::uint8_t(kScanFields[k].name.back())];
        e.field[e.count++] = std::uint8_t(k);
    }
    return t;
}();

// Applies `a` to the field its name decides and returns that field (none
// when no field takes it); for num and peaksCount, `number` is the value.
[[gnu::always_inline]] inline ScanField applyScanAttribute(const XmlAttribute& a, XmlScanHeader& h, std::int32_t& number) {
    if (a.name.empty()) return ScanField::none;
    const FieldsEndingIn& candidates = kFieldsByLastLetter[std::uint8_t(a.name.back())];
    for (std::uint8_t c = 0; c < candidates.count; ++c) {
        const NamedField& f = kScanFields[candidates.field[c]];
        if (!endsWith(a.name, f.name)) continue;
        switch (f.field) {
        case ScanField::num: {
            std::int32_t n = intValue(a.value);
            number = n;
            if (h.scanNumber == -1) {
                h.scanNumber = n;
            } else {
                if (n < h.mergedStartScanNum || h.mergedStartScanNum == 0) h.mergedStartScanNum = n;
                if (n > h.mergedEndScanNum || h.mergedEndScanNum == 0) h.mergedEndScanNum = n;
            }
            break;
        }
        case ScanField::basePeakMz: h.basePeakMz = doubleValue(a.value); break;
        case ScanField::totIonCurrent: h.totIonCurrent = doubleValue(a.value); break;
        case ScanField::basePeakIntensity: h.basePeakIntensity = doubleValue(a.value); break;
        case ScanField::msLevel: h.msLevel = intValue(a.value); break;
        case ScanField::peaksCount: h.peaksCount = number = intValue(a.value); break;
        case ScanField::retentionTime: h.retentionTime = parseRetentionTime(XmlKind::mzXML, a.value); break;
        case ScanField::lowMz: h.lowMz = doubleValue(a.value); break;
        case ScanField::highMz: h.highMz = doubleValue(a.value); break;
        case ScanField::startMz:
            if (h.lowMz == kLowMzNotSet) h.lowMz = doubleValue(a.value);
            break;
        case ScanField::endMz:
            if (h.highMz == 0) h.highMz = doubleValue(a.value);
            break;
        case ScanField::scanType: copyText(h.scanType, a.value); break;
        case ScanField::collisionEnergy: h.collisionEnergy = doubleValue(a.value); break;
        case ScanField::merged: h.mergedScan = intValue(a.value); break;
        case ScanField::mergedScanNum: h.mergedScanNum = intValue(a.value); break;
        case ScanField::centroided: h.centroided = intValue(a.value); break;
        case ScanField::none: break;
        }
        return f.field;
    }
    return ScanField::none;
}

void applyScanAttribute(const XmlAttribute& a, XmlScanHeader& h) {
    std::int32_t number = 0;
    applyScanAttribute(a, h, number);
}

// The five names end in five different letters, so the last letter picks
// the one name to compare.
void applyPrecursorAttribute(const XmlAttribute& a, XmlScanHeader& h) {
    if (a.name.empty()) return;
    switch (a.name.back()) {
    case 'm':
        if (endsWith(a.name, "precursorScanNum")) h.precursorScanNum = intValue(a.value);
        break;
    case 'e':
        if (endsWith(a.name, "precursorCharge")) h.precursorCharge = intValue(a.value);
        break;
    case 'y':
        if (endsWith(a.name, "precursorIntensity")) h.precursorIntensity = doubleValue(a.value);
        break;
    case 'd':
        if (endsWith(a.name, "activationMethod")) copyText(h.activationMethod, a.value);
        break;
    case 's':
        if (endsWith(a.name, "windowWideness")) h.windowWideness = doubleValue(a.value);
        break;
    default: break;
    }
}

// The number that is the text of an element whose start tag ends at `pos`,
// after any white space.
double elementNumber(XmlInput& run, std::int64_t pos) {
    for (;;) {
        std::string_view v = heldBytes(run, pos, 64);
        if (v.empty()) return 0;
        std::size_t i = 0;
        while (i < v.size() && isXmlSpace(v[i])) ++i;
        if (i == v.size()) {
            pos += std::int64_t(i);
            continue;
        }
        v = heldBytes(run, pos + std::int64_t(i), 64);
        std::size_t lt = v.find('<');
        return doubleValue(v.substr(0, lt));
    }
}

void readMzXmlHeader(XmlInput& run, std::int64_t offset, XmlScanHeader& h) {
    XmlTag tag;
    if (!readTagAt(run, offset, tag)) return;
    bool haveNum = false, haveCount = false;
    forEachAttribute(tag.text, [&](const XmlAttribute& a) {
        // A name that ends in "num" (or "peaksCount") is the one that field
        // takes, so the field applied tells the first of each.
        std::int32_t number = 0;
        const ScanField field = applyScanAttribute(a, h, number);
        if (!haveNum && field == ScanField::num) {
            h.tagScanNumber = number;
            haveNum = true;
        } else if (!haveCount && field == ScanField::peaksCount) {
            h.tagPeaksCount = number;
            haveCount = true;
        }
        return true;
    });
    h.scanTagClosed = tag.selfClosing;
    if (tag.selfClosing) return;
    std::int64_t pos = tag.end;
    // The scan's own children up to its peaks: scanOrigin (further num
    // attributes of a merged scan), precursorMz, maps. A nested or following
    // scan, or the scan's end, also ends the header.
    while (nextTag(run, pos, tag)) {
        if (tag.name == "scan" || tag.name == "/scan") break;
        // The precursor's attributes and the scan's fill fields apart, so
        // one walk over the tag takes both.
        // The settings of the first <peaks> tag are kept from the same walk.
        const bool precursor = tag.name == "precursorMz";
        const bool peaks = tag.name == "peaks";
        PeaksTagAttributes settings;
        forEachAttribute(tag.text, [&](const XmlAttribute& a) {
            applyScanAttribute(a, h);
            if (precursor) applyPrecursorAttribute(a, h);
            if (peaks) notePeaksAttribute(a, settings);
            return true;
        });
        if (peaks) {
            h.peaksTagOffset = tag.start;
            keepPeaksSettings(settings, tag, h.peaksTag);
            break;
        }
        pos = tag.end;
        if (precursor && !tag.selfClosing) h.precursorMz = elementNumber(run, pos);
    }
}

// mzData keeps the settings in the attributes of spectrumSettings and its
// children: per attribute, in this order of tests.
void applySettingsTag(const XmlTag& tag, XmlScanHeader& h) {
    const bool spectrumTag = tag.name == "spectrum";
    forEachAttribute(tag.text, [&](const XmlAttribute& a) {
        std::string_view v;
        if (endsWith(a.name, "cvLabel") || endsWith(a.name, "accession") || endsWith(a.name, "value")) return true;
        if (spectrumTag && a.name == "id") {
            h.scanNumber = intValue(a.value);
        } else if (endsWith(a.name, "msLevel")) {
            h.msLevel = intValue(a.value);
        } else if (valueAfter(tag.text, "TimeInMinutes", v, a.at) || valueAfter(tag.text, "TimeInSeconds", v, a.at)) {
            h.retentionTime = parseRetentionTime(XmlKind::mzData, tag.text);
        } else if (endsWith(a.name, "mzRangeStart")) {
            h.lowMz = doubleValue(a.value);
        } else if (endsWith(a.name, "mzRangeStop")) {
            h.highMz = doubleValue(a.value);
        } else if (valueAfter(tag.text, "ScanMode", v, a.at)) {
            copyText(h.scanType, v);
        }
        return true;
    });
}

void applyPrecursorTag(const XmlTag& tag, XmlScanHeader& h) {
    std::string_view t = tag.text;
    std::string_view v;
    forEachAttribute(t, [&](const XmlAttribute& a) {
        if (endsWith(a.name, "spectrumRef")) h.precursorScanNum = intValue(a.value);
        return true;
    });
    if (valueAfter(t, "ChargeState", v)) h.precursorCharge = intValue(v);
    if (valueAfter(t, "CollisionEnergy", v)) h.collisionEnergy = doubleValue(v);
    if (valueAfter(t, "MassToChargeRatio", v)) h.precursorMz = doubleValue(v);
    if (valueAfter(t, "mz", v)) h.precursorMz = doubleValue(v);
    if (valueAfter(t, "Intensity", v)) h.precursorIntensity = doubleValue(v);
}

void readMzDataHeader(XmlInput& run, std::int64_t offset, XmlScanHeader& h) {
    enum class Phase { settings, precursors, peakCount, done };
    Phase phase = Phase::settings;
    bool inList = false;
    bool inArray = false;
    XmlTag tag;
    if (!readTagAt(run, offset, tag)) return;
    std::int64_t pos = offset;
    bool first = true;
    while (phase != Phase::done && (first || nextTag(run, pos, tag))) {
        first = false;
        pos = tag.end;
        std::string_view name = tag.name;
        if (!tag.text.empty() && tag.start != offset && (name == "spectrum" || name == "/spectrum")) break;
        // A part that is missing moves the parse on to the next one.
        if (phase == Phase::settings && (name == "precursorList" || name == "/spectrumDesc" || endsWith(name, "ArrayBinary")))
            phase = Phase::precursors;
        if (phase == Phase::precursors && endsWith(name, "ArrayBinary")) phase = Phase::peakCount;
        switch (phase) {
        case Phase::settings:
            applySettingsTag(tag, h);
            if (name == "/spectrumSettings") phase = Phase::precursors;
            break;
        case Phase::precursors:
            if (name == "precursorList") inList = true;
            if (inList) applyPrecursorTag(tag, h);
            if (name == "/precursorList" || name == "/spectrumDesc") phase = Phase::peakCount;
            break;
        case Phase::peakCount:
            if (name.size() > 11 && name[0] != '/' && endsWith(name, "ArrayBinary")) inArray = true;
            if (inArray && name == "data") {
                std::string_view v;
                if (findAttribute(tag.text, "length", v)) h.peaksCount = intValue(v);
                phase = Phase::done;
            }
            break;
        case Phase::done: break;
        }
    }
}

// Duration "PT[nH][nM][nS]": the sum of its parts in seconds; a number
// without a unit letter counts as seconds. False when no number follows "PT".
bool parseDuration(std::string_view s, double& seconds) {
    if (s.substr(0, 2) != "PT") return false;
    std::size_t i = 2;
    double total = 0;
    bool any = false;
    while (i < s.size()) {
        double v = 0;
        std::size_t used = parseDouble(s.substr(i), v);
        if (!used) break;
        any = true;
        i += used;
        char unit = i < s.size() ? s[i] : '\0';
        if (unit == 'H') {
            total += v * 3600.0;
        } else if (unit == 'M') {
            total += v * 60.0;
        } else {
            total += v;
            break;  // 'S' ends the duration; so does anything unexpected
        }
        ++i;
    }
    if (!any) return false;
    seconds = total;
    return true;
}

int clampedInt(double v) {
    if (!(v > -1e6)) return -1000000;
    if (v > 1e6) return 1000000;
    return int(v);
}

// The date-and-time form: after the first character, numbers followed by a
// designator (Y year, M month or, after T, minutes, D day, H hour, S
// seconds), read as a local calendar time. Fields the text does not give are
// those of 1970-01-01 00:00:00; daylight saving time is as the local rules
// have it on that date.
double parseDateTime(std::string_view s) {
    std::tm t{};
    t.tm_year = 70;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    double fraction = 0;
    bool timePart = false;
    std::size_t i = 0;
    for (;;) {
        ++i;
        if (i >= s.size() || s[i] == '"' || s[i] == '\'') break;
        if (s[i] == 'T') {
            timePart = true;
            ++i;
            if (i >= s.size()) break;
        }
        std::size_t j = i;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
        double v = 0;
        if (j > i) parseDouble(s.substr(i, j - i), v);
        i = j;
        if (i >= s.size()) break;
        switch (s[i]) {
        case 'Y': t.tm_year = clampedInt(v) - 1900; break;
        case 'M':
            if (timePart)
                t.tm_min = clampedInt(v);
            else
                t.tm_mon = clampedInt(v) - 1;
            break;
        case 'D': t.tm_mday = clampedInt(v); break;
        case 'H': t.tm_hour = clampedInt(v); break;
        case 'S':
            t.tm_sec = clampedInt(v);
            fraction = v - std::floor(v);
            break;
        default: break;
        }
    }
    std::time_t seconds = std::mktime(&t);
    return double(seconds) + fraction;
}

}  // namespace

double parseRetentionTime(XmlKind kind, std::string_view text) {
    if (kind == XmlKind::mzData) {
        std::string_view v;
        if (valueAfter(text, "TimeInMinutes", v)) return doubleValue(v) * 60.0;
        if (valueAfter(text, "TimeInSeconds", v)) return doubleValue(v);
        return 0;
    }
    double seconds = 0;
    if (parseDuration(text, seconds)) return seconds;
    // A plain number is taken as seconds (no date and time is written so).
    std::size_t used = parseDouble(text, seconds);
    if (used && used == text.size()) return seconds;
    return parseDateTime(text);
}

void readScanHeader(XmlInput& run, std::int64_t offset, XmlScanHeader& header) {
    header = XmlScanHeader{};
    if (offset <= 0 || !landsOnScanStart(run, offset)) return;
    if (run.kind == XmlKind::mzXML)
        readMzXmlHeader(run, offset, header);
    else
        readMzDataHeader(run, offset, header);
    if (header.mergedScan != 0 && header.mergedScanNum != 0 && header.mergedScanNum != header.scanNumber)
        header.peaksCount = 0;
    if (header.retentionTime < 0) header.retentionTime = double(header.scanNumber);
    header.sequenceNumber = header.scanNumber;
    header.filePosition = offset;
}
