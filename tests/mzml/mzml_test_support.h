/*
 * Gives the mzML tests raw array data to compare with and small documents to read. On the way in,
 * readArrays follows the scanner's tokens, gathers term codes and decoded bytes in a TestArray for
 * each array, and plainValues turns the bytes of an uncompressed float array into doubles. On the
 * way out the builders nest: base64Of and zlibOf make the payload, arrayXml wraps it, ms1Spectrum
 * or ms2Spectrum puts it in a spectrum, and mzmlDocument or indexedDocument closes the document.
 * The builders insert strings without escaping, so callers must pass text that is already valid
 * inside XML.
 */
#pragma once
// Helpers shared by the mzML tests: fixture paths, a raw walk over the binary
// arrays of a file (through the scanner, without the spectrum reader), and
// builders of small mzML documents.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/ByteSource.h"
#include "mzml/MzmlReader.h"
#include "mzml/MzmlTerms.h"
#include "mzml/XmlScanner.h"

// TARVEX_SOURCE_DIR must be defined as a string when a test is compiled.
inline std::string dataPath(const std::string& name) { return std::string(TARVEX_SOURCE_DIR) + "/tests/data/mzml/" + name; }

struct TestArray {
    std::vector<std::uint32_t> terms;  // accession codes of the array's cvParams
    std::vector<std::uint8_t> bytes;   // base64-decoded, inflated when zlib-compressed
    // Takes a full code such as kMsTerm + 1000523, not the bare number.
    bool has(std::uint32_t t) const {
        for (auto x : terms)
            if (x == t) return true;
        return false;
    }
};

inline std::vector<std::uint8_t> inflateAll(const std::vector<std::uint8_t>& in) {
    // The inflated size is not known beforehand, so room is guessed: 100 bytes in give 3024 out. A
    // stream that needs more comes back empty, just like a broken one.
    std::vector<std::uint8_t> out(in.size() * 20 + 1024);
    uLongf len = uLongf(out.size());
    if (uncompress(out.data(), &len, in.data(), uLong(in.size())) != Z_OK) return {};
    out.resize(len);
    return out;
}

// Every binaryDataArray inside elements named `element`, in file order.
inline std::vector<TestArray> readArrays(const std::string& path, const std::string& element) {
    std::vector<TestArray> arrays;
    ByteSource input;
    // A file that cannot be opened gives an empty list, so callers should check the size before
    // they index it.
    if (!openByteSource(input, path.c_str())) return arrays;
    XmlScanner sc;
    startXmlScanner(sc, input);
    XmlToken t;
    bool inside = false, inBinary = false;
    Base64Decoder d;
    while (nextXmlToken(sc, t)) {
        // Both flags are set before the skip below, so tokens outside the wanted element never
        // reach the array handling.
        if (t.kind == XmlTokenKind::startTag && t.name == element) inside = true;
        else if (t.kind == XmlTokenKind::endTag && t.name == element) inside = false;
        if (!inside) continue;
        if (t.kind == XmlTokenKind::startTag && t.name == "binaryDataArray") arrays.emplace_back();
        else if (t.kind == XmlTokenKind::startTag && t.name == "cvParam" && !arrays.empty()) {
            std::string_view v;
            // A term goes to the array begun last; those met before the first array are dropped.
            if (findXmlAttribute(t.attributes, "accession", v)) arrays.back().terms.push_back(accessionCode(v));
        } else if (t.kind == XmlTokenKind::startTag && t.name == "binary") {
            inBinary = sc.wantText = true;
            // A fresh decoder for each array, so that nothing left from the one before gets into
            // its bytes.
            d = Base64Decoder{};
        } else if (t.kind == XmlTokenKind::text && inBinary) {
            // The scanner may hand out one text in several pieces, cut at any character; `d`
            // carries the unfinished group from one piece to the next.
            feedBase64(d, t.text.data(), t.text.size(), arrays.back().bytes);
        } else if (t.kind == XmlTokenKind::endTag && t.name == "binary") {
            inBinary = sc.wantText = false;
            finishFeedBase64(d, arrays.back().bytes);
            // Inflating waits for the end tag because it needs the whole stream. Numpress data is
            // left packed for the test to decode.
            if (arrays.back().has(kMsTerm + 1000574)) arrays.back().bytes = inflateAll(arrays.back().bytes);
        }
    }
    return arrays;
}

// Values of a plain 32- or 64-bit float array.
inline std::vector<double> plainValues(const TestArray& a) {
    // Whatever lacks the 64-bit term is read as 32-bit floats, so packed arrays must not be passed
    // in. Bytes that do not fill a last value are ignored: 20 bytes give two doubles.
    std::vector<double> v;
    if (a.has(kMsTerm + 1000523)) {
        for (std::size_t i = 0; i + 8 <= a.bytes.size(); i += 8) {
            double x;
            // Copied because the byte buffer promises no alignment for a double. The bytes are
            // taken in host order.
            std::memcpy(&x, a.bytes.data() + i, 8);
            v.push_back(x);
        }
    } else {
        for (std::size_t i = 0; i + 4 <= a.bytes.size(); i += 4) {
            float x;
            std::memcpy(&x, a.bytes.data() + i, 4);
            v.push_back(x);
        }
    }
    return v;
}

inline std::string base64Of(const void* data, std::size_t size) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    // One or two bytes left over are padded to a full group of four: the single byte 0x4D becomes
    // "TQ==", and 0x4D 0x61 becomes "TWE=".
    if (size - i == 1) out += {a[p[i] >> 2], a[(p[i] & 3) << 4], '=', '='};
    if (size - i == 2) {
        std::uint32_t v = (std::uint32_t(p[i]) << 8) | p[i + 1];
        out += {a[v >> 10], a[(v >> 4) & 63], a[(v & 15) << 2], '='};
    }
    return out;
}

inline std::vector<std::uint8_t> zlibOf(const void* data, std::size_t size) {
    // compressBound gives the worst-case size; compress then sets `len` to the size used, and the
    // buffer is cut to it.
    uLongf len = compressBound(uLong(size));
    std::vector<std::uint8_t> out(len);
    compress(out.data(), &len, static_cast<const Bytef*>(data), uLong(size));
    out.resize(len);
    return out;
}

inline std::string cv(const std::string& accession, const std::string& value = "", const std::string& unit = "",
                      const std::string& name = "") {
    // cvRef stays "MS" whatever the accession's prefix, and an empty unit leaves out the unit
    // attribute.
    std::string s = "<cvParam cvRef=\"MS\" accession=\"" + accession + "\" name=\"" + name + "\" value=\"" + value + "\"";
    if (!unit.empty()) s += " unitAccession=\"" + unit + "\"";
    return s + "/>";
}

// One binaryDataArray; `encodedLength` -1 writes the true length.
inline std::string arrayXml(const std::string& terms, const std::string& text, long encodedLength = -1) {
    // The length counts base64 characters, not decoded bytes. A value of zero or more is written
    // as given, which lets a test declare a length that does not match.
    return "<binaryDataArray encodedLength=\"" +
           std::to_string(encodedLength < 0 ? long(text.size()) : encodedLength) + "\">" + terms + "<binary>" + text +
           "</binary></binaryDataArray>";
}

// 64-bit m/z and 32-bit intensity arrays without compression.
inline std::string plainArrays(const std::vector<double>& mz, const std::vector<float>& in) {
    return "<binaryDataArrayList count=\"2\">" +
           arrayXml(cv("MS:1000523") + cv("MS:1000576") + cv("MS:1000514"), base64Of(mz.data(), mz.size() * 8)) +
           arrayXml(cv("MS:1000521") + cv("MS:1000576") + cv("MS:1000515"), base64Of(in.data(), in.size() * 4)) +
           "</binaryDataArrayList>";
}

// An MS2 spectrum with the usual params; `body` replaces its arrays.
inline std::string ms2Spectrum(int index, const std::string& id, std::size_t peaks, const std::string& body,
                               double precursor = 500, int charge = 2, const std::string& extra = "") {
    // `peaks` is only the declared length and is not checked against `body`. A charge of 0 leaves
    // the charge out, and std::to_string writes the precursor with six decimals, 500 as
    // "500.000000".
    std::string s = "<spectrum index=\"" + std::to_string(index) + "\" id=\"" + id + "\" defaultArrayLength=\"" +
                    std::to_string(peaks) + "\">" + cv("MS:1000511", "2") + extra +
                    "<scanList count=\"1\"><scan>" + cv("MS:1000016", "10.5", "UO:0000031") +
                    "</scan></scanList><precursorList count=\"1\"><precursor><selectedIonList count=\"1\"><selectedIon>" +
                    cv("MS:1000744", std::to_string(precursor)) +
                    (charge ? cv("MS:1000041", std::to_string(charge)) : std::string()) +
                    "</selectedIon></selectedIonList><activation>" + cv("MS:1000133") +
                    "</activation></precursor></precursorList>" + body + "</spectrum>";
    return s;
}

inline std::string ms1Spectrum(int index, const std::string& id, std::size_t peaks, const std::string& body) {
    return "<spectrum index=\"" + std::to_string(index) + "\" id=\"" + id + "\" defaultArrayLength=\"" +
           std::to_string(peaks) + "\">" + cv("MS:1000511", "1") + body + "</spectrum>";
}

// The spectrum start tags in `text`.
inline std::size_t spectrumCount(const std::string& text) {
    std::size_t n = 0;
    // The space after the name keeps "<spectrumList" from being counted.
    for (std::size_t at = text.find("<spectrum "); at != std::string::npos; at = text.find("<spectrum ", at + 1)) ++n;
    return n;
}

// A whole document around `spectra` (its list's count says how many there
// are); `header` goes before the run.
inline std::string mzmlDocument(const std::string& spectra, const std::string& header = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">" +
           header + "<run id=\"r\"><spectrumList count=\"" + std::to_string(spectrumCount(spectra)) + "\">\n" +
           spectra + "\n</spectrumList></run></mzML>\n";
}

// An indexedmzML document with a correct index of `spectra` (each one spectrum
// element, ids as given).
inline std::string indexedDocument(const std::vector<std::string>& spectra, const std::vector<std::string>& ids) {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n"
                    "<mzML version=\"1.1.0\"><run id=\"r\"><spectrumList count=\"1\">\n";
    std::vector<std::size_t> offsets;
    for (const std::string& sp : spectra) {
        // The size before appending is the byte offset of the spectrum's '<', so each string must
        // begin with its start tag, and nothing may later be put in front of it.
        offsets.push_back(s.size());
        s += sp + "\n";
    }
    s += "</spectrumList></run></mzML>\n";
    // Taken before the list is appended, so that indexListOffset points at the '<' of indexList.
    std::size_t list = s.size();
    s += "<indexList count=\"1\"><index name=\"spectrum\">\n";
    // `ids` must have at least as many entries as `spectra`, as both are read with the same index.
    for (std::size_t i = 0; i < spectra.size(); ++i)
        s += "<offset idRef=\"" + ids[i] + "\">" + std::to_string(offsets[i]) + "</offset>\n";
    s += "</index></indexList>\n<indexListOffset>" + std::to_string(list) +
         "</indexListOffset>\n<fileChecksum>0</fileChecksum>\n</indexedmzML>\n";
    return s;
}
