#include "xmlrun/XmlPeaks.h"


#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/Base64.h"
#include "base/ByteOrder.h"
#include "base/Inflate.h"
#include "base/SpectrumLimits.h"
#include "base/TextNumbers.h"
#include "xmlrun/XmlPeaksTag.h"
#include "xmlrun/XmlScanHeader.h"
#include "xmlrun/XmlTags.h"

namespace {

constexpr const char* kNoMemory = "Cannot allocate memory\n";
constexpr const char* kUnsupportedContent = " Unsupported content type\n";
constexpr const char* kUnsupportedCompression = " Unsupported compression type\n";
constexpr const char* kUnsupportedPrecision = " Unsupported precision\n";
constexpr const char* kMessagesCut = "Further peak array messages for this file are not shown.\n";

using Content = PeaksContent;

void peakMessage(XmlInput& run, const std::string& text) {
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
std::int64_t decodeTextAt(XmlInput& run, std::int64_t pos) {
    ByteBuffer& buf = run.decoded;
    buf.clear();
    Base64Decoder d{Base64Mode::lenient};
    for (;;) {
        std::string_view v = heldBytes(run, pos, 1);
        if (v.empty()) break;
        unsigned char* out = buf.reserveMore(base64Room(d, v.size()));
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
bool inflateExactly(XmlInput& run, std::size_t expected) {
    const ByteBuffer& in = run.decoded;
    ByteBuffer& out = run.inflated;
    out.clear();
    if (expected / kMaxInflateRatio > in.size + 64) return false;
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

// n values of `width` bytes from src into dst[0], dst[step], ...
void convertValues(const unsigned char* src, std::size_t n, int width, bool bigEndian, double* dst, std::size_t step) {
    if (width == 4) {
        for (std::size_t i = 0; i < n; ++i, src += 4)
            dst[i * step] = double(bigEndian ? loadBig<float>(src) : loadLittle<float>(src));
    } else {
        for (std::size_t i = 0; i < n; ++i, src += 8) dst[i * step] = bigEndian ? loadBig<double>(src) : loadLittle<double>(src);
    }
}

// A NaN as it comes out of a double: a signalling one made quiet, as the
// values of separate arrays are (the compiler may not fold this away).
float nanThroughDouble(float f) {
    volatile double d = f;
    return float(d);
}

#if defined(__x86_64__)
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Pairs of 64-bit values into peaks, two at a time with AVX2: the m/z
// words as they are (byte-swapped when `big`), the intensities narrowed to
// float as a scalar conversion narrows them, into the 64-bit word after
// each m/z. Returns the number of peaks written (n rounded down to even).
template <bool big>
__attribute__((target("avx2"))) std::size_t pairs64Avx2(const unsigned char* src, std::size_t n, PeakPoint* out) {
    static_assert(sizeof(PeakPoint) == 16 && offsetof(PeakPoint, intensity) == 8, "a peak is an m/z word and a float");
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                          15, 14, 13, 12, 11, 10, 9, 8);
    // The float of intensity k (k = 1, 3 of the narrowed four) to the low
    // half of the words 1 and 3.
    const __m256i place = _mm256_setr_epi32(0, 0, 1, 0, 0, 0, 3, 0);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2, src += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        if (big) v = _mm256_shuffle_epi8(v, swap);
        const __m128 narrowed = _mm256_cvtpd_ps(_mm256_castsi256_pd(v));
        const __m256i floats = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_castps_si128(narrowed)), place);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blend_epi32(v, floats, 0xcc));
    }
    return i;
}
#endif

// n (m/z, intensity) pairs of `width`-byte values from src into `points`
// (replacing what it held), each converted as the record keeps it.
void convertPairs(const unsigned char* src, std::size_t n, int width, bool bigEndian, std::vector<PeakPoint>& points) {
    points.clear();
    points.reserve(n);
    if (width == 4) {
        for (std::size_t i = 0; i < n; ++i, src += 8) {
            const float mz = bigEndian ? loadBig<float>(src) : loadLittle<float>(src);
            const float intensity = bigEndian ? loadBig<float>(src + 4) : loadLittle<float>(src + 4);
            points.push_back({double(mz), intensity == intensity ? intensity : nanThroughDouble(intensity)});
        }
    } else {
        std::size_t i = 0;
#if defined(__x86_64__)
        if (n >= 2 && haveAvx2()) {
            // Two peaks at a time into storage of the final size (the
            // record's peaks are reused, so the zeros resize writes land in
            // memory already in the cache).
            points.resize(n);
            i = bigEndian ? pairs64Avx2<true>(src, n, points.data()) : pairs64Avx2<false>(src, n, points.data());
            src += 16 * i;
            for (; i < n; ++i, src += 16) {
                points[i].mz = bigEndian ? loadBig<double>(src) : loadLittle<double>(src);
                points[i].intensity = float(bigEndian ? loadBig<double>(src + 8) : loadLittle<double>(src + 8));
            }
            return;
        }
#endif
        for (; i < n; ++i, src += 16) {
            const double mz = bigEndian ? loadBig<double>(src) : loadLittle<double>(src);
            const double intensity = bigEndian ? loadBig<double>(src + 8) : loadLittle<double>(src + 8);
            points.push_back({mz, float(intensity)});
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
void storeArray(XmlInput& run, const unsigned char* bytes, std::size_t byteCount, int width, bool bigEndian,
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
        g.mzValues = g.intensityValues = n / 2;
        g.haveMz = g.haveIntensity = true;
        out.pairs = n / 2;
        if (out.points) {
            convertPairs(bytes, n / 2, width, bigEndian, *out.points);
            out.inPoints = true;
            return;
        }
        values.resize(n);
        convertValues(bytes, n, width, bigEndian, values.data(), 1);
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
bool takeArray(XmlInput& run, std::int64_t& pos, bool hasText, std::int32_t scan, int precision, bool bigEndian,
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

bool precisionSupported(XmlInput& run, std::int32_t scan, std::string_view value, int precision) {
    if (precision == 32 || precision == 64) return true;
    peakMessage(run, scanLabel(scan) + " precision=\"" + std::string(value) + "\"" + kUnsupportedPrecision);
    return false;
}

// The arrays of an mzXML scan from `pos` (the end of its start tag, or the
// first of its <peaks> tags) on. `first`, when known, is what the header walk
// read of the <peaks> tag at `pos`: the reading goes on behind it.
bool readMzXmlArrays(XmlInput& run, std::int64_t pos, std::int32_t scan, std::int32_t count, PeakArray& out,
                     const PeaksTagSettings* first = nullptr) {
    XmlTag tag;
    int precision = 32;  // an array without a precision takes the previous one's
    std::string precisionText = "32";
    Gathered g;
    if (first && first->known) {
        if (first->precision) precision = first->precision;
        pos = first->end;
        if (!takeArray(run, pos, !first->selfClosing, scan, precision, first->bigEndian, first->content, first->zlib,
                       std::size_t(count), out, g))
            return false;
        if (first->content == Content::ruler) return true;
    }
    while (!(g.haveMz && g.haveIntensity) && nextTag(run, pos, tag)) {
        if (tag.name == "scan" || tag.name == "/scan") break;
        pos = tag.end;
        if (tag.name != "peaks") continue;
        PeaksTagAttributes attributes;
        forEachAttribute(tag.text, [&](const XmlAttribute& a) {
            notePeaksAttribute(a, attributes);
            return true;
        });
        if (attributes.havePrecision) precisionText.assign(attributes.precision);
        bool bigEndian = true, zlib = false;
        Content content = Content::pairs;
        switch (readPeaksSettings(attributes, precision, bigEndian, content, zlib)) {
        case PeaksTagStatus::ok: break;
        case PeaksTagStatus::badContent:
            peakMessage(run, scanLabel(scan) + " contentType=\"" + std::string(attributes.contentType) + "\"" +
                                 kUnsupportedContent);
            return false;
        case PeaksTagStatus::badCompression:
            peakMessage(run, scanLabel(scan) + " compressionType=\"" + std::string(attributes.compressionType) + "\"" +
                                 kUnsupportedCompression);
            return false;
        }
        if (!precisionSupported(run, scan, precisionText, precision)) return false;
        bool hasText = !tag.selfClosing;
        if (!takeArray(run, pos, hasText, scan, precision, bigEndian, content, zlib, std::size_t(count), out, g))
            return false;
        if (content == Content::ruler) return true;
    }
    return g.haveMz || g.haveIntensity;
}

bool readMzXmlPeaks(XmlInput& run, std::int64_t offset, PeakArray& out) {
    XmlTag tag;
    if (!readTagAt(run, offset, tag)) return false;
    std::string_view value;
    std::int32_t scan = 0, count = 0;
    if (findAttribute(tag.text, "num", value)) parseInt32(value, scan);
    if (findAttribute(tag.text, "peaksCount", value)) parseInt32(value, count);
    if (count <= 0 || tag.selfClosing) return false;
    return readMzXmlArrays(run, tag.end, scan, count, out);
}

bool readMzDataPeaks(XmlInput& run, std::int64_t offset, PeakArray& out) {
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

bool readPeaksOf(XmlInput& run, std::int64_t offset, const XmlScanHeader* header, PeakArray& out) {
    bool ok = false;
    try {
        if (run.kind == XmlKind::mzData)
            ok = readMzDataPeaks(run, offset, out);
        else if (!header)
            ok = readMzXmlPeaks(run, offset, out);
        else
            ok = header->tagPeaksCount > 0 && !header->scanTagClosed && header->peaksTagOffset >= 0 &&
                 readMzXmlArrays(run, header->peaksTagOffset, header->tagScanNumber, header->tagPeaksCount, out,
                                 &header->peaksTag);
    } catch (const std::bad_alloc&) {
        std::fputs(kNoMemory, stdout);
        ok = false;
    }
    if (!ok) {
        out.values.clear();
        out.pairs = 0;
        if (out.inPoints) out.points->clear();
        out.inPoints = false;
    }
    return ok;
}

}  // namespace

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

std::int32_t readPeakCount(XmlInput& run, std::int64_t offset) {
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

bool readPeaks(XmlInput& run, std::int64_t offset, PeakArray& out) {
    out.values.clear();
    out.pairs = 0;
    out.inPoints = false;
    if (offset <= 0 || !landsOnScanStart(run, offset)) return false;
    return readPeaksOf(run, offset, nullptr, out);
}

bool readPeaks(XmlInput& run, const XmlScanHeader& header, PeakArray& out) {
    out.values.clear();
    out.pairs = 0;
    out.inPoints = false;
    if (header.filePosition <= 0) return false;  // the offset led to no scan
    return readPeaksOf(run, header.filePosition, &header, out);
}

