/*
 * Turns scans held as plain structs into run text. Peaks become value bytes, then a zlib stream if
 * the mzXML layout asks for one, then base64 inside an element whose attributes describe that
 * encoding. Both writers append to the buffer they inherit, so a caller can flush it between scans
 * while positions keep counting. Set the layout first, then call begin(), scan() in file order and
 * end(); the mzXML writer gathers scan offsets on the way and end() writes them as the index. The
 * byte helpers also work alone, for arrays that no layout gives.
 */
#pragma once
// Writes mzXML and mzData runs from code, for the tests (small files made in
// the test) and for the benchmark generator (runs of gigabytes, streamed).
// The layouts imitate those of real writers: one attribute per line with the
// base64 text on one line (the "msconvert" style), whole tags on one line
// with MS2 scans nested in MS1 scans and spaced index lines (the
// "fileconverter" style), and mzXML 2.1 with CR LF line ends and pairOrder
// (the "v21" style).

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace xmlfixture {

struct Peak {
    double mz = 0;
    double intensity = 0;
};

// The precursor fields are written only when msLevel is above 1, and the mzData writer leaves
// `activation` out.
struct Scan {
    std::int32_t num = 0;
    std::int32_t msLevel = 2;
    double rtSeconds = 0;
    double precursorMz = 0;
    std::int32_t charge = 0;  // 0: no precursorCharge attribute
    std::string activation = "CID";
    std::vector<Peak> peaks;
};

// Padded base64: each 3 bytes make 4 characters, and a last group of 1 or 2 bytes is filled up
// with == or =. Empty input gives an empty string.
inline std::string base64(const unsigned char* p, std::size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // v has at most 24 bits, so v >> 18 is below 64 and needs no mask.
        std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
        s += a[v >> 18];
        s += a[(v >> 12) & 63];
        s += a[(v >> 6) & 63];
        s += a[v & 63];
    }
    if (n - i == 1) {
        // One byte fills the top 8 of 24 bits, so two characters carry it: 0x4D gives digits 19
        // and 16, the text TQ==.
        std::uint32_t v = std::uint32_t(p[i]) << 16;
        s += a[v >> 18];
        s += a[(v >> 12) & 63];
        s += "==";
    } else if (n - i == 2) {
        std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
        s += a[v >> 18];
        s += a[(v >> 12) & 63];
        s += a[(v >> 6) & 63];
        s += '=';
    }
    return s;
}

inline std::string base64(const std::vector<unsigned char>& b) { return base64(b.data(), b.size()); }

// Values as stored: 32-bit floats or 64-bit doubles, big-endian when
// `network`.
inline std::vector<unsigned char> valueBytes(const std::vector<double>& values, int precision, bool network) {
    std::vector<unsigned char> out;
    out.reserve(values.size() * std::size_t(precision / 8));
    for (double v : values) {
        unsigned char b[8];
        int w = precision == 32 ? 4 : 8;
        if (w == 4) {
            float f = float(v);
            std::memcpy(b, &f, 4);
        } else {
            std::memcpy(b, &v, 8);
        }
        if (network)
            for (int i = 0; i < w / 2; ++i) std::swap(b[i], b[w - 1 - i]);
        out.insert(out.end(), b, b + w);
    }
    return out;
}

inline std::vector<unsigned char> zlibCompress(const std::vector<unsigned char>& in) {
    // compressBound gives the largest size the stream can have. compress() needs n to hold that
    // room on entry and puts the real length there, to which the buffer is then cut.
    uLongf n = compressBound(uLong(in.size()));
    std::vector<unsigned char> out(n);
    compress(out.data(), &n, in.data(), uLong(in.size()));
    out.resize(n);
    return out;
}

// Fixed notation with a set number of decimals: 0.5 with 4 gives 0.5000. snprintf keeps at most 63
// characters here.
inline std::string numberText(double v, int decimals = 6) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

enum class Style { msconvert, fileconverter, v21 };

struct MzXmlLayout {
    Style style = Style::msconvert;
    bool index = true;
    bool zlib = false;
    int precision = 32;
    bool network = true;
    bool separateArrays = false;  // an m/z array and an intensity array per scan
};

// Text that accumulates in `out`; flushTo() moves it to a file, and
// positions stay counted from the start of the file.
struct StreamedText {
    std::string out;
    std::int64_t flushed = 0;  // bytes already moved to the file

    // With 100 bytes flushed and 20 in `out` this is 120, the offset in the file of the next byte
    // appended.
    std::int64_t position() const { return flushed + std::int64_t(out.size()); }
    // The count goes up and `out` is emptied even when the write falls short, so a caller that
    // gets false cannot try the same text again.
    bool flushTo(std::FILE* f) {
        bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        flushed += std::int64_t(out.size());
        out.clear();
        return ok;
    }
};

// A whole run as one text: begin(), scan() for each scan, end().
template <class Writer, class Layout>
std::string wholeRun(const std::vector<Scan>& scans, const Layout& layout) {
    // The layout has to be in place before begin(), which may already use it for line ends.
    // Nothing is flushed on the way, so `out` holds the whole run at the end.
    Writer w;
    w.layout = layout;
    w.begin(std::int32_t(scans.size()));
    for (const Scan& s : scans) w.scan(s);
    w.end();
    return w.out;
}

// Streams an mzXML run: begin(), scan() for each scan, then end().
struct MzXmlWriter : StreamedText {
    MzXmlLayout layout;
    // Scan number and file offset of each opening scan tag, in writing order, kept for the index
    // that end() writes.
    std::vector<std::pair<std::int32_t, std::int64_t>> offsets;
    bool ms1Open = false;  // fileconverter style: an MS1 scan holds the MS2 scans after it

    const char* eol() const { return layout.style == Style::v21 ? "\r\n" : "\n"; }
    // Appends `text` and the layout's line end.
    void line(const std::string& text) {
        out += text;
        out += eol();
    }

    // Goes through line(), so the header follows the style's line ends. `scanCount` is written
    // before any scan and has to be known up front.
    void begin(std::int32_t scanCount) {
        line("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
        line("<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">");
        line("  <msRun scanCount=\"" + std::to_string(scanCount) + "\">");
        line("    <msInstrument msInstrumentID=\"1\">");
        line("      <msManufacturer category=\"msManufacturer\" value=\"Lab\"/>");
        line("    </msInstrument>");
        line("    <dataProcessing centroided=\"1\">");
        line("      <software type=\"conversion\" name=\"fixture\" version=\"1\"/>");
        line("    </dataProcessing>");
    }

    // The steps run in the reverse of a reader's: bytes, then the zlib stream, then base64.
    // compressedLen is the size of the stream before base64, and stays 0 without compression.
    std::string peaksElement(const std::vector<double>& values, const char* contentType) const {
        std::vector<unsigned char> bytes = valueBytes(values, layout.precision, layout.network);
        std::string compression = "none";
        std::size_t compressedLen = 0;
        if (layout.zlib) {
            bytes = zlibCompress(bytes);
            compression = "zlib";
            compressedLen = bytes.size();
        }
        std::string text = base64(bytes);
        std::string order = layout.network ? "network" : "little";
        std::string p = std::to_string(layout.precision);
        if (layout.style == Style::msconvert)
            return "      <peaks compressionType=\"" + compression + "\"\n             compressedLen=\"" +
                   std::to_string(compressedLen) + "\"\n             precision=\"" + p +
                   "\"\n             byteOrder=\"" + order + "\"\n             contentType=\"" + contentType + "\">" +
                   text + "</peaks>\n";
        if (layout.style == Style::fileconverter)
            return "\t\t\t\t<peaks precision=\"" + p + "\" byteOrder=\"" + order + "\" contentType=\"" + contentType +
                   "\" compressionType=\"" + compression + "\" compressedLen=\"" + std::to_string(compressedLen) +
                   "\" >" + text + "</peaks>\n";
        std::string zl = layout.zlib ? " compressionType=\"zlib\" compressedLen=\"" + std::to_string(compressedLen) + "\"" : "";
        return "<peaks precision=\"" + p + "\" byteOrder=\"" + order + "\" pairOrder=\"m/z-int\"" + zl + ">" + text +
               "</peaks>\r\n";
    }

    // Interleaved, peaks (100, 5) and (200, 7) become 100, 5, 200, 7 in one element. As separate
    // arrays they become 100, 200 and 5, 7, both with the same precision.
    std::string peaksOf(const Scan& s) const {
        if (layout.separateArrays) {
            std::vector<double> mz, in;
            for (const Peak& p : s.peaks) {
                mz.push_back(p.mz);
                in.push_back(p.intensity);
            }
            return peaksElement(mz, "m/z") + peaksElement(in, "intensity");
        }
        std::vector<double> v;
        for (const Peak& p : s.peaks) {
            v.push_back(p.mz);
            v.push_back(p.intensity);
        }
        return peaksElement(v, "m/z-int");
    }

    void scan(const Scan& s) {
        // Gives text such as PT90.5000S for 90.5 seconds.
        std::string rt = "PT" + numberText(s.rtSeconds, 4) + "S";
        std::string n = std::to_string(s.num);
        std::string count = std::to_string(s.peaks.size());
        std::string level = std::to_string(s.msLevel);
        // Charge 0 and an empty activation leave their attributes out altogether.
        std::string charge = s.charge ? " precursorCharge=\"" + std::to_string(s.charge) + "\"" : "";
        std::string act = s.activation.empty() ? "" : " activationMethod=\"" + s.activation + "\"";
        if (layout.style == Style::msconvert) {
            out += "    ";
            // The offset is taken after the indent and before the tag, so the index points at the
            // tag's first character. The other styles keep the same order.
            offsets.push_back({s.num, position()});
            out += "<scan num=\"" + n + "\"\n          centroided=\"1\"\n          msLevel=\"" + level +
                   "\"\n          peaksCount=\"" + count + "\"\n          polarity=\"+\"\n          retentionTime=\"" +
                   rt + "\"\n          msInstrumentID=\"1\">\n";
            if (s.msLevel > 1)
                out += "      <precursorMz precursorIntensity=\"0\"" + charge + act + " windowWideness=\"2.0\">" +
                       numberText(s.precursorMz, 8) + "</precursorMz>\n";
            out += peaksOf(s);
            out += "      <nameValue name=\"filter string\" value=\"FTMS + p NSI Full ms\"/>\n";
            out += "    </scan>\n";
        } else if (layout.style == Style::fileconverter) {
            // A new MS1 scan first closes the one still open, so MS1 scans do not nest in each
            // other.
            if (s.msLevel == 1 && ms1Open) {
                out += "\t\t</scan>\n";
                ms1Open = false;
            }
            out += s.msLevel == 1 ? "\t\t" : "\t\t\t";
            offsets.push_back({s.num, position()});
            out += std::string("<scan num=\"") + n + "\" msLevel=\"" + level +
                   "\" peaksCount=\"" + count + "\" polarity=\"+\" scanType=\"Full\" retentionTime=\"" + rt + "\">\n";
            if (s.msLevel > 1)
                out += "\t\t\t\t<precursorMz precursorIntensity=\"0\"" + charge + act + " >" +
                       numberText(s.precursorMz, 8) + "</precursorMz>\n";
            out += peaksOf(s);
            // An MS1 scan is left open so that the MS2 scans after it fall inside; the next MS1
            // scan or end() closes it. Other levels close at once.
            if (s.msLevel == 1)
                ms1Open = true;
            else
                out += "\t\t\t</scan>\n";
        } else {
            offsets.push_back({s.num, position()});
            out += "<scan num=\"" + n + "\" retentionTime=\"" + rt + "\" polarity=\"+\" msLevel=\"" + level +
                   "\" peaksCount=\"" + count + "\">\r\n";
            if (s.msLevel > 1)
                out += "<precursorMz" + charge + act + ">" + numberText(s.precursorMz, 8) + "</precursorMz>\r\n";
            out += peaksOf(s);
            out += "</scan>\r\n";
        }
    }

    void end() {
        // The last MS1 scan has no successor to close it. Without this the end tag of msRun would
        // come inside an open scan.
        if (ms1Open) out += "\t\t</scan>\n";
        ms1Open = false;
        line("  </msRun>");
        if (layout.index) {
            // Taken before the index line is written, so indexOffset gives the start of that line,
            // including its two-space indent in the styles that have one.
            std::int64_t indexAt = position();
            bool spaced = layout.style == Style::fileconverter;
            line(spaced ? "<index name = \"scan\" >" : "  <index name=\"scan\">");
            for (auto [num, off] : offsets) {
                line(spaced ? "<offset id = \"" + std::to_string(num) + "\" >" + std::to_string(off) + "</offset>"
                            : "    <offset id=\"" + std::to_string(num) + "\">" + std::to_string(off) + "</offset>");
            }
            line(spaced ? "</index>" : "  </index>");
            line("  <indexOffset>" + std::to_string(indexAt) + "</indexOffset>");
            line("  <sha1>0000000000000000000000000000000000000000</sha1>");
        }
        line("</mzXML>");
    }
};

inline std::string mzXml(const std::vector<Scan>& scans, const MzXmlLayout& layout = {}) {
    return wholeRun<MzXmlWriter>(scans, layout);
}

// The two arrays of a spectrum can differ in precision but share one byte order.
struct MzDataLayout {
    int mzPrecision = 64;
    int intensityPrecision = 32;
    bool little = true;
    bool minutes = false;  // TimeInMinutes instead of TimeInSeconds
};

// Streams an mzData run: begin(), scan() for each scan, then end().
struct MzDataWriter : StreamedText {
    MzDataLayout layout;

    void begin(std::int32_t count) {
        out += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
        out += "<mzData version=\"1.05\" accessionNumber=\"\">\n";
        out += "\t<description>\n\t\t<admin>\n\t\t\t<sampleName></sampleName>\n\t\t</admin>\n\t</description>\n";
        out += "\t<spectrumList count=\"" + std::to_string(count) + "\">\n";
    }

    // `length` is the number of values in this array, not of bytes. The same flag sets the byte
    // order and the endian attribute, so the two agree.
    std::string dataElement(const std::vector<double>& values, int precision) const {
        std::string text = base64(valueBytes(values, precision, !layout.little));
        return "\t\t\t\t<data precision=\"" + std::to_string(precision) + "\" endian=\"" +
               (layout.little ? "little" : "big") + "\" length=\"" + std::to_string(values.size()) + "\">" + text +
               "</data>\n";
    }

    void scan(const Scan& s) {
        out += "\t\t<spectrum id=\"" + std::to_string(s.num) + "\">\n\t\t\t<spectrumDesc>\n\t\t\t\t<spectrumSettings>\n";
        out += "\t\t\t\t\t<acqSpecification spectrumType=\"discrete\" methodOfCombination=\"no combination\" count=\"1\">\n";
        out += "\t\t\t\t\t\t<acquisition acqNumber=\"0\">\n\t\t\t\t\t\t</acquisition>\n\t\t\t\t\t</acqSpecification>\n";
        out += "\t\t\t\t\t<spectrumInstrument msLevel=\"" + std::to_string(s.msLevel) + "\">\n";
        out += "\t\t\t\t\t\t<cvParam cvLabel=\"psi\" accession=\"PSI:1000036\" name=\"ScanMode\" value=\"MassScan\"/>\n";
        // 90 seconds become 1.50000000 minutes. Minutes get eight decimals where seconds get four,
        // since a rounding step in minutes is 60 times as long.
        if (layout.minutes)
            out += "\t\t\t\t\t\t<cvParam cvLabel=\"psi\" accession=\"PSI:1000038\" name=\"TimeInMinutes\" value=\"" +
                   numberText(s.rtSeconds / 60.0, 8) + "\"/>\n";
        else
            out += "\t\t\t\t\t\t<cvParam cvLabel=\"psi\" accession=\"PSI:1000039\" name=\"TimeInSeconds\" value=\"" +
                   numberText(s.rtSeconds, 4) + "\"/>\n";
        out += "\t\t\t\t\t</spectrumInstrument>\n\t\t\t\t</spectrumSettings>\n";
        if (s.msLevel > 1) {
            out += "\t\t\t\t<precursorList count=\"1\">\n\t\t\t\t\t<precursor msLevel=\"1\" spectrumRef=\"-1\">\n";
            out += "\t\t\t\t\t\t<ionSelection>\n";
            out += "\t\t\t\t\t\t\t<cvParam cvLabel=\"psi\" accession=\"PSI:1000040\" name=\"MassToChargeRatio\" value=\"" +
                   numberText(s.precursorMz, 8) + "\"/>\n";
            if (s.charge)
                out += "\t\t\t\t\t\t\t<cvParam cvLabel=\"psi\" accession=\"PSI:1000041\" name=\"ChargeState\" value=\"" +
                       std::to_string(s.charge) + "\"/>\n";
            out += "\t\t\t\t\t\t</ionSelection>\n\t\t\t\t\t</precursor>\n\t\t\t\t</precursorList>\n";
        }
        out += "\t\t\t</spectrumDesc>\n";
        // Here m/z and intensity go into elements of their own, so the peaks are split up first,
        // each array keeping the order of the peaks.
        std::vector<double> mz, in;
        for (const Peak& p : s.peaks) {
            mz.push_back(p.mz);
            in.push_back(p.intensity);
        }
        out += "\t\t\t<mzArrayBinary>\n" + dataElement(mz, layout.mzPrecision) + "\t\t\t</mzArrayBinary>\n";
        out += "\t\t\t<intenArrayBinary>\n" + dataElement(in, layout.intensityPrecision) + "\t\t\t</intenArrayBinary>\n";
        out += "\t\t</spectrum>\n";
    }

    void end() { out += "\t</spectrumList>\n</mzData>\n"; }
};

inline std::string mzData(const std::vector<Scan>& scans, const MzDataLayout& layout = {}) {
    return wholeRun<MzDataWriter>(scans, layout);
}

}  // namespace xmlfixture
