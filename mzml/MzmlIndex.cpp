/*
 * Reads the byte offsets listed at the end of an indexed file and uses them to leap from an
 * unwanted spectrum to the next one. Loading moves the byte source, so the caller must reposition
 * it and start the main scanner afterwards. The entries are sorted by offset, and a cursor moves
 * forward through them as reading advances. Each leap is checked against the start tag it lands
 * on; a mismatch discards the index and resumes plain reading where it stopped.
 */
#include "mzml/MzmlIndex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/TextNumbers.h"

void loadIndex(MzmlInput& r) {
    ByteSource& in = r.input;
    std::int64_t size = in.rawSize;
    // A gzip input is left untouched here, and a file too small to hold an index is not probed.
    if (in.gzip || size < 32) return;
    std::size_t tailSize = std::size_t(std::min<std::int64_t>(size, 4096));
    std::string tail(tailSize, '\0');
    if (!readByteSourceAt(in, size - std::int64_t(tailSize), reinterpret_cast<std::uint8_t*>(tail.data()), tailSize))
        return;
    std::size_t at = tail.rfind("<indexListOffset>");
    // No offset element in the last 4096 bytes means a plain file, so no warning is given.
    if (at == std::string::npos) return;
    std::size_t close = tail.find("</indexListOffset>", at);
    bool usable = false;
    std::int64_t listOffset = -1;
    // 17 is the length of the opening tag, so only the text between the tags is parsed.
    if (close != std::string::npos)
        listOffset = mzmlCount(std::string_view(tail).substr(at + 17, close - at - 17));
    // One writer points at the line end before "<indexList": white space is
    // allowed there; the spectrum offsets themselves are checked exactly.
    std::uint8_t head[75];
    // The buffer fits 64 white-space characters, the ten of "<indexList" and the one after it: 64
    // + 10 + 1 = 75.
    std::size_t lead = 0;
    if (listOffset >= 0 && listOffset < size && size - listOffset >= 11) {
        std::size_t n = std::size_t(std::min<std::int64_t>(75, size - listOffset));
        if (!readByteSourceAt(in, listOffset, head, n)) n = 0;
        while (lead < n && lead < 64 && isCSpace(char(head[lead]))) ++lead;
        if (lead + 11 > n) listOffset = -1;
        else listOffset += std::int64_t(lead);
    } else {
        listOffset = -1;
    }
    // The character after the name must end it, or "<indexListOffset>" would pass as the list.
    if (listOffset >= 0 && std::memcmp(head + lead, "<indexList", 10) == 0 &&
        (head[lead + 10] == '>' || isCSpace(char(head[lead + 10])))) {
        XmlScanner sc;
        if (seekByteSource(in, listOffset)) {
            startXmlScanner(sc, in);
            sc.bufferStart = listOffset;
            bool inSpectrumIndex = false, inOffset = false, broken = false;
            std::uint64_t hash = 0;
            std::string number;
            XmlToken t;
            while (!broken && nextXmlToken(sc, t)) {
                if (t.kind == XmlTokenKind::text) {
                    if (inOffset) number.append(t.text);
                    if (number.size() > 64) broken = true;
                } else if (t.kind == XmlTokenKind::startTag) {
                    if (t.name == "index") {
                        inSpectrumIndex = mzmlAttribute(t.attributes, "name", r.text) && r.text == "spectrum";
                    } else if (t.name == "offset" && inSpectrumIndex && !t.selfClosing) {
                        std::string_view idRef;
                        if (findTokenAttribute(t, XmlName::idRef, idRef)) decodeMzmlAttribute(idRef, r.text);
                        else broken = true;
                        hash = mzmlIdHash(r.text);
                        number.clear();
                        inOffset = true;
                        sc.wantText = true;
                    }
                } else if (t.name == "offset" && inOffset) {
                    inOffset = false;
                    sc.wantText = false;
                    std::int64_t offset = mzmlCount(number);
                    if (offset < 0 || offset >= size) broken = true;
                    else r.index.push_back({offset, hash});
                } else if (t.name == "index") {
                    inSpectrumIndex = false;
                } else if (t.name == "indexList") {
                    // Only the closing tag of the list proves that it was read whole.
                    usable = true;
                    break;
                }
            }
            if (broken) usable = false;
        }
    }
    if (usable) {
        std::sort(r.index.begin(), r.index.end(),
                  [](const MzmlIndexEntry& a, const MzmlIndexEntry& b) { return a.offset < b.offset; });
        // Once sorted, equal offsets are neighbours; two spectra cannot start at one place.
        for (std::size_t i = 1; i < r.index.size(); ++i)
            if (r.index[i].offset == r.index[i - 1].offset) usable = false;
    }
    if (!usable) {
        char text[4096];
        std::snprintf(text, sizeof text, kIndexUnusable, r.path.c_str());
        r.log->warning(r.path, text);
        r.index.clear();
        r.index.shrink_to_fit();
    }
}

bool jumpByIndex(MzmlInput& r, const SpectrumState& st) {
    if (r.index.empty() || st.index < 0) return false;
    while (r.indexCursor < r.index.size() && r.index[r.indexCursor].offset <= st.offset) ++r.indexCursor;
    // The cursor has skipped the entries up to the current spectrum: with entries at 1000, 5000
    // and 9000 and the spectrum at 5000, it stands at 9000. After the last entry there is nothing
    // to leap to.
    if (r.indexCursor == r.index.size()) return false;
    const MzmlIndexEntry entry = r.index[r.indexCursor];
    // Kept so that a failed leap can return to where the scanner stood; an entry before this point
    // would lead backwards.
    std::int64_t resume = xmlPosition(r.scanner);
    bool landed = false;
    if (entry.offset >= resume && seekXmlScanner(r.scanner, entry.offset) && nextXmlToken(r.scanner, r.token) &&
        r.token.kind == XmlTokenKind::startTag && r.token.name == "spectrum" && r.token.offset == entry.offset) {
        std::string_view v, id;
        // With the current spectrum at index 7, the tag must carry index 8 and an id whose hash
        // equals the entry's.
        if (findTokenAttribute(r.token, XmlName::index, v) && mzmlCount(v) == st.index + 1 &&
            findTokenAttribute(r.token, XmlName::id, id)) {
            decodeMzmlAttribute(id, r.text);
            landed = mzmlIdHash(r.text) == entry.idHash;
        }
    }
    if (landed) {
        r.pendingSpectrum = true;
        return true;
    }
    char text[4096];
    std::snprintf(text, sizeof text, kIndexUnusable, r.path.c_str());
    r.log->warning(r.path, text);
    r.index.clear();
    r.index.shrink_to_fit();
    if (!seekXmlScanner(r.scanner, resume)) r.scanner.error = XmlError::input;
    return false;
}
