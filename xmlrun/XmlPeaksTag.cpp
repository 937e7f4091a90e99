/*
 * Turns the attributes of a <peaks> tag into the settings needed to decode its array.
 * notePeaksAttribute gathers raw values while the caller walks the tag, and readPeaksSettings then
 * interprets them. keepPeaksSettings stores the outcome as plain values, so it outlives the tag
 * text the views point into.
 */
#include "xmlrun/XmlPeaksTag.h"

#include "base/TextNumbers.h"

void notePeaksAttribute(const XmlAttribute& a, PeaksTagAttributes& p) {
    // Only names ending in 'n', 'r' or 'e' can end in one of the four.
    if (a.name.empty()) return;
    const char last = a.name.back();
    if (last != 'n' && last != 'r' && last != 'e') return;
    // The flag, not an empty view, marks a setting as taken: an empty value still counts, and a
    // later duplicate is ignored.
    if (!p.havePrecision && endsWith(a.name, "precision")) {
        p.precision = a.value;
        p.havePrecision = true;
    } else if (!p.haveByteOrder && endsWith(a.name, "byteOrder")) {
        p.byteOrder = a.value;
        p.haveByteOrder = true;
    } else if (!p.haveContentType && endsWith(a.name, "contentType")) {
        p.contentType = a.value;
        p.haveContentType = true;
    } else if (!p.haveCompression && endsWith(a.name, "compressionType")) {
        p.compressionType = a.value;
        p.haveCompression = true;
    }
}

PeaksTagStatus readPeaksSettings(const PeaksTagAttributes& p, std::int32_t& precision, bool& bigEndian,
                                 PeaksContent& content, bool& zlib) {
    if (p.havePrecision) {
        std::int32_t value = 0;
        parseInt32(p.precision, value);
        precision = value;
    }
    // A byteOrder that is present but empty gives little-endian; only a missing one defaults to
    // network.
    bigEndian = !p.haveByteOrder || p.byteOrder.substr(0, 7) == "network";
    content = PeaksContent::pairs;
    if (p.haveContentType) {
        std::string_view v = p.contentType;
        // The longer names go first because both contain "m/z": tested later, "m/z ruler" would be
        // taken for a plain m/z array.
        if (v.find("m/z-int") != std::string_view::npos)
            content = PeaksContent::pairs;
        else if (v.find("m/z ruler") != std::string_view::npos)
            content = PeaksContent::ruler;
        else if (v.find("m/z") != std::string_view::npos)
            content = PeaksContent::mz;
        else if (v.find("intensity") != std::string_view::npos)
            content = PeaksContent::intensity;
        else
            return PeaksTagStatus::badContent;
    }
    zlib = false;
    if (p.haveCompression) {
        std::string_view v = p.compressionType;
        if (v.find("zlib") != std::string_view::npos)
            zlib = true;
        else if (v.find("none") == std::string_view::npos)
            return PeaksTagStatus::badCompression;
    }
    return PeaksTagStatus::ok;
}

void keepPeaksSettings(const PeaksTagAttributes& p, const XmlTag& tag, PeaksTagSettings& settings) {
    settings = PeaksTagSettings{};
    std::int32_t precision = 0;
    // A failure may leave some fields already overwritten, so they count only once `known` is set,
    // last of all.
    if (readPeaksSettings(p, precision, settings.bigEndian, settings.content, settings.zlib) != PeaksTagStatus::ok)
        return;
    // An unsupported precision is left to the peak reader, for its message.
    if (p.havePrecision && precision != 32 && precision != 64) return;
    // With 0 the peak reader stays at its initial 32 bits.
    settings.precision = p.havePrecision ? precision : 0;
    settings.selfClosing = tag.selfClosing;
    settings.end = tag.end;
    settings.known = true;
}
