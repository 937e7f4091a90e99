#include "xmlrun/XmlPeaks.h"


#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/SpectrumLimits.h"
#include "spectra/TextNumbers.h"
#include "spectra/ZlibBlock.h"
#include "xmlrun/XmlScanHeader.h"
#include "xmlrun/XmlTags.h"

// The decoder loads characters and stored values in the host's byte order.
static_assert(std::endian::native == std::endian::little, "little-endian host expected");

namespace {

constexpr const char* kNoMemory = "Cannot allocate memory\n";
constexpr const char* kUnsupportedContent = " Unsupported content type\n";
constexpr const char* kUnsupportedCompression = " Unsupported compression type\n";
constexpr const char* kUnsupportedPrecision = " Unsupported precision\n";
constexpr const char* kMessagesCut = "Further peak array messages for this file are not shown.\n";

// Character classes of the decoder: 0 to 63 are alphabet values.
constexpr unsigned char kSpace = 0x40;
constexpr unsigned char kEnd = 0x41;   // '<'
constexpr unsigned char kPad = 0x42;   // '='
constexpr unsigned char kOther = 0x43; // counts as the value 0

constexpr std::array<unsigned char, 256> makeTable() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = kOther;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    t['\t'] = t['\n'] = t['\r'] = t[' '] = kSpace;
    t['<'] = kEnd;
    t['='] = kPad;
    return t;
}
constexpr std::array<unsigned char, 256> kTable = makeTable();

// Two characters at once: entry c0 | c1 << 8 holds their 12 bits, or has
// bit 15 set when either is no alphabet character.
constexpr std::uint16_t kPairBad = 0x8000;
constexpr std::array<std::uint16_t, 65536> makePairTable() {
    std::array<std::uint16_t, 65536> t{};
    for (unsigned i = 0; i < 65536; ++i) {
        unsigned a = kTable[i & 0xff], b = kTable[i >> 8];
        t[i] = (a | b) & 0x40 ? kPairBad : static_cast<std::uint16_t>((a << 6) | b);
    }
    return t;
}
// Built on first use (too large a job for compile time).
const std::array<std::uint16_t, 65536>& pairTable() {
    static const std::array<std::uint16_t, 65536> table = makePairTable();
    return table;
}

inline void pushChar(Base64Decoder& d, std::uint32_t v, unsigned char*& out) {
    d.bits = (d.bits << 6) | v;
    if (++d.chars == 4) {
        out[0] = static_cast<unsigned char>(d.bits >> 16);
        out[1] = static_cast<unsigned char>(d.bits >> 8);
        out[2] = static_cast<unsigned char>(d.bits);
        out += 3;
        d.chars = 0;
        d.bits = 0;
    }
}

enum class Content { pairs, ruler, mz, intensity };

void peakMessage(XmlRunReader& run, const std::string& text) {
    if (run.peakMessages > kMaxPeakMessages) return;
    if (run.peakMessages++ == kMaxPeakMessages) {
        std::fputs(kMessagesCut, stderr);
        return;
    }
    std::fputs(text.c_str(), stderr);
}

std::string scanLabel(std::int32_t scan) { return "Scan " + std::to_string(scan); }

// Decodes the array text that begins at `pos` into run.decoded; returns the
// offset of the '<' that ends it (or of the end of the file).
std::int64_t decodeTextAt(XmlRunReader& run, std::int64_t pos) {
    ByteBuffer& buf = run.decoded;
    buf.clear();
    Base64Decoder d;
    for (;;) {
        std::string_view v = runBytes(run, pos, 1);
        if (v.empty()) break;
        unsigned char* out = buf.reserveMore(v.size() / 4 * 3 + 4);
        std::size_t used = 0;
        bool ended = false;
        buf.size += decodeBase64Chunk(d, v, out, used, ended);
        pos += std::int64_t(used);
        if (ended) break;
    }
    buf.size += finishBase64(d, buf.reserveMore(4));
    return pos;
}

}  // namespace

// The inflater of a run, kept for its next array.
struct InflateState {
    ZlibInflaterHandle inflater;
};

void InflateStateFree::operator()(InflateState* s) const { delete s; }

namespace {

// Inflates run.decoded into run.inflated. True when the zlib stream is whole
// and gives exactly `expected` bytes. The count comes from the file, so the
// output is sized only once the decoded bytes can hold that much.
bool inflateExactly(XmlRunReader& run, std::size_t expected) {
    const ByteBuffer& in = run.decoded;
    ByteBuffer& out = run.inflated;
    out.clear();
    // Deflate gives at most 1032 bytes per input byte.
    if (expected / 1032 > in.size + 64) return false;
    if (!run.inflater) run.inflater.reset(new InflateState);
    // Peak data shrinks a few times at most; a count that asks for far more
    // is proved by the stream itself before it sizes the output.
    if (expected / 64 > in.size + (1 << 14) && !zlibInflatesTo(run.inflater->inflater, in.data.get(), in.size, expected))
        return false;
    unsigned char* dst = out.reserveMore(expected);
    if (!inflateZlibExact(run.inflater->inflater, in.data.get(), in.size, dst, expected)) return false;
    out.size = expected;
    return true;
}

inline std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// n values of `width` bytes from src into dst[0], dst[step], ...
void convertValues(const unsigned char* src, std::size_t n, int width, bool bigEndian, double* dst, std::size_t step) {
    if (width == 4) {
        for (std::size_t i = 0; i < n; ++i, src += 4) {
            std::uint32_t u = load32(src);
            if (bigEndian) u = __builtin_bswap32(u);
            float f;
            std::memcpy(&f, &u, 4);
            dst[i * step] = double(f);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i, src += 8) {
            std::uint64_t u = load64(src);
            if (bigEndian) u = __builtin_bswap64(u);
            double v;
            std::memcpy(&v, &u, 8);
            dst[i * step] = v;
        }
    }
}

// What has been gathered from the arrays of one scan.
struct Gathered {
    std::size_t mzValues = 0;
    std::size_t intensityValues = 0;
    bool haveMz = false;
    bool haveIntensity = false;
};

// Stores the values of one decoded array (`bytes`) for `content`.
void storeArray(XmlRunReader& run, const unsigned char* bytes, std::size_t byteCount, int width, bool bigEndian,
                Content content, std::size_t count, PeakArray& out, Gathered& g) {
    std::size_t perPeak = content == Content::pairs || content == Content::ruler ? 2 : 1;
    std::size_t n = std::min(byteCount / std::size_t(width), perPeak * count);
    std::vector<double>& values = out.values;
    if (content == Content::ruler) {
        run.values.resize(n);
        convertValues(bytes, n, width, bigEndian, run.values.data(), 1);
        expandRuler(run.values.data(), n, count, out);
        g.haveMz = g.haveIntensity = true;
        return;
    }
    if (perPeak == 2) {
        n -= n % 2;
        values.resize(n);
        convertValues(bytes, n, width, bigEndian, values.data(), 1);
        g.mzValues = g.intensityValues = n / 2;
        g.haveMz = g.haveIntensity = true;
        out.pairs = n / 2;
        return;
    }
    std::size_t slots = std::max(g.mzValues, g.intensityValues);
    if (n > slots) values.resize(2 * n);
    bool mz = content == Content::mz;
    if (n) convertValues(bytes, n, width, bigEndian, values.data() + (mz ? 0 : 1), 2);
    (mz ? g.mzValues : g.intensityValues) = n;
    (mz ? g.haveMz : g.haveIntensity) = true;
    out.pairs = std::min(g.mzValues, g.intensityValues);
}

// Decodes one array whose text begins at `pos`; false (after its message)
// when the scan must go without peaks.
bool takeArray(XmlRunReader& run, std::int64_t& pos, bool hasText, std::int32_t scan, int precision, bool bigEndian,
               Content content, bool zlib, std::size_t count, PeakArray& out, Gathered& g) {
    const int width = precision == 32 ? 4 : 8;
    std::size_t perPeak = content == Content::pairs || content == Content::ruler ? 2 : 1;
    std::size_t expected = std::size_t(width) * perPeak * count;
    if (hasText)
        pos = decodeTextAt(run, pos);
    else
        run.decoded.clear();
    const ByteBuffer* bytes = &run.decoded;
    if (zlib && count > kMaxSpectrumPeaks) {
        // Inflating it would take more memory than a spectrum may.
        run.tooLarge = true;
        return false;
    }
    if (zlib) {
        if (!inflateExactly(run, expected)) {
            peakMessage(run, scanLabel(scan) + ": zlib peak array does not inflate to the " + std::to_string(expected) +
                                 " bytes of its " + std::to_string(count) + " peaks; scan read without peaks\n");
            return false;
        }
        bytes = &run.inflated;
    } else if (bytes->size != expected) {
        peakMessage(run, scanLabel(scan) + ": peak array holds " + std::to_string(bytes->size) + " bytes where its " +
                             std::to_string(count) + " peaks need " + std::to_string(expected) + "\n");
    }
    storeArray(run, bytes->data.get(), bytes->size, width, bigEndian, content, count, out, g);
    return true;
}

bool precisionSupported(XmlRunReader& run, std::int32_t scan, std::string_view value, int precision) {
    if (precision == 32 || precision == 64) return true;
    peakMessage(run, scanLabel(scan) + " precision=\"" + std::string(value) + "\"" + kUnsupportedPrecision);
    return false;
}

bool readMzXmlPeaks(XmlRunReader& run, std::int64_t offset, PeakArray& out) {
    XmlTag tag;
    if (!readTagAt(run, offset, tag)) return false;
    std::string_view value;
    std::int32_t scan = 0, count = 0;
    if (findAttribute(tag.text, "num", value)) parseInt32(value, scan);
    if (findAttribute(tag.text, "peaksCount", value)) parseInt32(value, count);
    if (count <= 0 || tag.selfClosing) return false;
    std::int64_t pos = tag.end;
    int precision = 32;  // an array without a precision takes the previous one's
    std::string precisionText = "32";
    Gathered g;
    while (!(g.haveMz && g.haveIntensity) && nextTag(run, pos, tag)) {
        if (tag.name == "scan" || tag.name == "/scan") break;
        pos = tag.end;
        if (tag.name != "peaks") continue;
        // Each setting from the first attribute whose name ends with its name.
        std::string_view precisionValue, byteOrder, contentType, compressionType;
        bool havePrecision = false, haveByteOrder = false, haveContentType = false, haveCompression = false;
        forEachAttribute(tag.text, [&](const XmlAttribute& a) {
            if (!havePrecision && endsWith(a.name, "precision")) {
                precisionValue = a.value;
                havePrecision = true;
            } else if (!haveByteOrder && endsWith(a.name, "byteOrder")) {
                byteOrder = a.value;
                haveByteOrder = true;
            } else if (!haveContentType && endsWith(a.name, "contentType")) {
                contentType = a.value;
                haveContentType = true;
            } else if (!haveCompression && endsWith(a.name, "compressionType")) {
                compressionType = a.value;
                haveCompression = true;
            }
            return true;
        });
        if (havePrecision) {
            std::int32_t p = 0;
            parseInt32(precisionValue, p);
            precision = p;
            precisionText.assign(precisionValue);
        }
        bool bigEndian = !haveByteOrder || byteOrder.substr(0, 7) == "network";
        Content content = Content::pairs;
        if (haveContentType) {
            std::string_view v = contentType;
            if (v.find("m/z-int") != std::string_view::npos)
                content = Content::pairs;
            else if (v.find("m/z ruler") != std::string_view::npos)
                content = Content::ruler;
            else if (v.find("m/z") != std::string_view::npos)
                content = Content::mz;
            else if (v.find("intensity") != std::string_view::npos)
                content = Content::intensity;
            else {
                peakMessage(run, scanLabel(scan) + " contentType=\"" + std::string(v) + "\"" + kUnsupportedContent);
                return false;
            }
        }
        bool zlib = false;
        if (haveCompression) {
            std::string_view v = compressionType;
            if (v.find("zlib") != std::string_view::npos)
                zlib = true;
            else if (v.find("none") == std::string_view::npos) {
                peakMessage(run, scanLabel(scan) + " compressionType=\"" + std::string(v) + "\"" +
                                     kUnsupportedCompression);
                return false;
            }
        }
        if (!precisionSupported(run, scan, precisionText, precision)) return false;
        bool hasText = !tag.selfClosing;
        if (!takeArray(run, pos, hasText, scan, precision, bigEndian, content, zlib, std::size_t(count), out, g))
            return false;
        if (content == Content::ruler) return true;
    }
    return g.haveMz || g.haveIntensity;
}

bool readMzDataPeaks(XmlRunReader& run, std::int64_t offset, PeakArray& out) {
    XmlTag tag;
    if (!readTagAt(run, offset, tag)) return false;
    std::string_view v;
    std::int32_t scan = 0;
    if (findAttributeExact(tag.text, "id", v)) parseInt32(v, scan);
    if (tag.selfClosing) return false;
    std::int64_t pos = tag.end;
    std::int64_t count = -1;  // from the first array
    enum class Array { none, mz, intensity } array = Array::none;
    Gathered g;
    while (!(g.haveMz && g.haveIntensity) && nextTag(run, pos, tag)) {
        if (tag.name == "spectrum" || tag.name == "/spectrum") break;
        pos = tag.end;
        if (tag.name == "mzArrayBinary") {
            array = Array::mz;
            continue;
        }
        if (tag.name == "intenArrayBinary") {
            array = Array::intensity;
            continue;
        }
        if (tag.name != "data" || array == Array::none) continue;
        std::string_view t = tag.text;
        int precision = 32;
        std::string precisionText = "32";
        if (findAttribute(t, "precision", v)) {
            std::int32_t p = 0;
            parseInt32(v, p);
            precision = p;
            precisionText.assign(v);
        }
        if (count < 0) {
            std::int32_t n = 0;
            if (!findAttribute(t, "length", v)) return false;
            parseInt32(v, n);
            if (n <= 0) return false;
            count = n;
        }
        bool bigEndian = !(findAttribute(t, "endian", v) && v.substr(0, 6) == "little");
        if (!precisionSupported(run, scan, precisionText, precision)) return false;
        Content content = array == Array::mz ? Content::mz : Content::intensity;
        if (!takeArray(run, pos, !tag.selfClosing, scan, precision, bigEndian, content, false, std::size_t(count), out,
                       g))
            return false;
        array = Array::none;
    }
    return g.haveMz || g.haveIntensity;
}

}  // namespace

std::size_t decodeBase64Chunk(Base64Decoder& d, std::string_view text, unsigned char* out, std::size_t& used,
                              bool& ended) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned char* const first = out;
    const std::array<std::uint16_t, 65536>& kPairs = pairTable();
    std::size_t i = 0;
    ended = false;
    for (;;) {
        if (d.chars == 0 && d.pendingPads == 0) {
            // Whole groups of four alphabet characters, three bytes each,
            // two groups per step.
            while (i + 8 <= n) {
                std::uint64_t chars;
                std::memcpy(&chars, p + i, 8);
                std::uint32_t a = kPairs[chars & 0xffff], b = kPairs[(chars >> 16) & 0xffff];
                std::uint32_t c = kPairs[(chars >> 32) & 0xffff], e = kPairs[chars >> 48];
                if ((a | b | c | e) & kPairBad) break;
                std::uint64_t v = (std::uint64_t(a) << 36) | (std::uint64_t(b) << 24) | (std::uint64_t(c) << 12) | e;
                v = __builtin_bswap64(v << 16);
                std::memcpy(out, &v, 8);
                out += 6;
                i += 8;
            }
            while (i + 4 <= n) {
                std::uint32_t a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]], e = kTable[p[i + 3]];
                if ((a | b | c | e) & 0x40) break;
                out[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
                out[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
                out[2] = static_cast<unsigned char>((c << 6) | e);
                out += 3;
                i += 4;
            }
        }
        if (i >= n) break;
        unsigned char t = kTable[p[i]];
        if (t == kEnd) {
            ended = true;
            break;
        }
        ++i;
        if (t == kSpace) continue;
        if (t == kPad) {
            ++d.pendingPads;
            continue;
        }
        for (; d.pendingPads; --d.pendingPads) pushChar(d, 0, out);  // '=' inside the text
        pushChar(d, t == kOther ? 0 : t, out);
    }
    used = i;
    return std::size_t(out - first);
}

std::size_t finishBase64(Base64Decoder& d, unsigned char* out) {
    std::size_t n = 0;
    if (d.chars >= 2) {
        std::uint32_t bits = d.bits << (6 * (4 - d.chars));
        out[0] = static_cast<unsigned char>(bits >> 16);
        n = 1;
        if (d.chars == 3) {
            out[1] = static_cast<unsigned char>(bits >> 8);
            n = 2;
        }
    }
    d = Base64Decoder{};
    return n;
}

void decodeBase64(std::string_view text, std::vector<unsigned char>& out) {
    out.resize(text.size() / 4 * 3 + 8);
    Base64Decoder d;
    std::size_t used = 0;
    bool ended = false;
    std::size_t n = decodeBase64Chunk(d, text, out.data(), used, ended);
    n += finishBase64(d, out.data() + n);
    out.resize(n);
}

void expandRuler(const double* values, std::size_t n, std::size_t count, PeakArray& out) {
    out.values.clear();
    out.values.reserve(2 * std::min(count, n));
    double start = 0, step = 0;
    double k = 0;
    std::size_t i = 0;
    while (out.values.size() / 2 < count && i < n) {
        double v = values[i++];
        if (v > -2.0 && v <= -1.0) {  // truncates to -1: a new run begins
            if (i + 3 > n) break;
            start = values[i];
            step = values[i + 1];
            v = values[i + 2];
            i += 3;
            k = 0;
        }
        out.values.push_back(start + k * step);
        out.values.push_back(v);
        k += 1;
    }
    out.pairs = out.values.size() / 2;
}

std::int32_t readPeakCount(XmlRunReader& run, std::int64_t offset) {
    if (run.kind == XmlKind::mzData) {
        XmlScanHeader header;
        readScanHeader(run, offset, header);
        return header.peaksCount > 0 ? header.peaksCount : 0;
    }
    XmlTag tag;
    if (offset <= 0 || !landsOnScanStart(run, offset) || !readTagAt(run, offset, tag)) return 0;
    std::string_view v;
    std::int32_t count = 0;
    if (findAttribute(tag.text, "peaksCount", v)) parseInt32(v, count);
    return count > 0 ? count : 0;
}

bool readPeaks(XmlRunReader& run, std::int64_t offset, PeakArray& out) {
    out.values.clear();
    out.pairs = 0;
    if (offset <= 0 || !landsOnScanStart(run, offset)) return false;
    bool ok = false;
    try {
        ok = run.kind == XmlKind::mzXML ? readMzXmlPeaks(run, offset, out) : readMzDataPeaks(run, offset, out);
    } catch (const std::bad_alloc&) {
        std::fputs(kNoMemory, stdout);
        ok = false;
    }
    if (!ok) {
        out.values.clear();
        out.pairs = 0;
    }
    return ok;
}
