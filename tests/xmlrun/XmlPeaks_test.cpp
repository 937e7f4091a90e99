/*
 * Checks how peak arrays are read from mzXML and mzData text: which attributes choose the
 * encoding, what is refused, and what a short, long or broken array gives. The tests build a run
 * as a string in which the claimed counts and attributes are set apart from the stored bytes, so
 * the two can disagree. Most go through decodeFirst, which writes the string to a scratch file,
 * opens it, reads the first scan in three ways and expects the same pairs and messages from each.
 */
#include "xmlrun/XmlPeaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "XmlTestSupport.h"

using xmlfixture::base64;
using xmlfixture::valueBytes;
using xmlfixture::zlibCompress;

namespace {

std::string runOf(const std::string& scans) {
    return "<?xml version=\"1.0\"?>\n<mzXML>\n<msRun>\n" + scans + "</msRun>\n</mzXML>\n";
}

// `peaksCount` is only the claim in the scan's header. It is not checked against the arrays in
// `peaksElements`, so a test can ask for more, fewer or negative peaks.
std::string scanWith(int num, int peaksCount, const std::string& peaksElements) {
    return "<scan num=\"" + std::to_string(num) + "\" msLevel=\"2\" peaksCount=\"" + std::to_string(peaksCount) +
           "\">\n" + peaksElements + "</scan>\n";
}

// Only the attributes passed in are written, so leaving one out tests the reader's default for it.
std::string peaksElement(const std::string& attributes, const std::string& text) {
    return "<peaks " + attributes + ">" + text + "</peaks>\n";
}

struct Decoded {
    bool ok = false;
    std::vector<double> values;  // the pairs, interleaved
    std::string messages;        // standard error
};

// Compares field by field as bytes, so NaNs with the same bits match, 0.0 and -0.0 differ, and any
// padding in a point is left out.
bool sameBits(const std::vector<PeakPoint>& a, const std::vector<PeakPoint>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i].mz, &b[i].mz, 8) != 0 || std::memcmp(&a[i].intensity, &b[i].intensity, 4) != 0) return false;
    return true;
}

// Decodes the peaks of the first scan of the run `text`.
Decoded decodeFirst(const std::string& text, XmlKind kind = XmlKind::mzXML) {
    ScratchDir dir;
    RunPtr run = openRun(dir.file("p.xml", text));
    Decoded d;
    if (!run) return d;
    PeakArray peaks;
    // The space after the tag name matters: without it the search in an mzData run would stop at
    // the spectrumList tag, which comes before the first spectrum.
    std::size_t at = text.find(kind == XmlKind::mzXML ? "<scan " : "<spectrum ");
    // Capturing starts once the run is open, so only what the read prints is kept. One capture
    // must end before the next begins.
    testing::internal::CaptureStderr();
    d.ok = readPeaks(*run, std::int64_t(at), peaks);
    d.messages = testing::internal::GetCapturedStderr();
    d.values.assign(peaks.values.begin(), peaks.values.begin() + std::ptrdiff_t(2 * peaks.pairs));
    // Read again where the scan's header left off, as a run reads them: the
    // same peaks and the same messages.
    XmlScanHeader header;
    readScanHeader(*run, std::int64_t(at), header);
    PeakArray again;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readPeaks(*run, header, again), d.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), d.messages);
    // Bit for bit, NaNs included.
    std::vector<double> againValues(again.values.begin(), again.values.begin() + std::ptrdiff_t(2 * again.pairs));
    // The sizes are compared first so that memcmp cannot run past the shorter array, and empty
    // arrays skip it because their data() may be null.
    EXPECT_TRUE(againValues.size() == d.values.size() &&
                (d.values.empty() || std::memcmp(againValues.data(), d.values.data(), 8 * d.values.size()) == 0));
    // Once more as the reader fills a record: pairs straight into its
    // peaks, the same bits as the values converted one by one.
    std::vector<PeakPoint> points;
    PeakArray direct;
    // Setting `points` lets the reader fill the points itself, and `inPoints` afterwards tells
    // whether it did. The header used above is passed again, so a read must leave it fit for
    // another.
    direct.points = &points;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readPeaks(*run, header, direct), d.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), d.messages);
    std::vector<PeakPoint> want;
    for (std::size_t i = 0; i < peaks.pairs; ++i) want.push_back({peaks.values[2 * i], float(peaks.values[2 * i + 1])});
    if (!direct.inPoints)
        for (std::size_t i = 0; i < direct.pairs; ++i)
            points.push_back({direct.values[2 * i], float(direct.values[2 * i + 1])});
    EXPECT_EQ(direct.pairs, peaks.pairs);
    EXPECT_TRUE(sameBits(points, want));
    return d;
}

// Interleaved m/z and intensity. All four numbers are exact as 32-bit floats, so one constant
// serves for both precisions.
const std::vector<double> kTwoPeaks = {100.0, 5.0, 200.0, 7.0};

}  // namespace

TEST(XmlPeaks, EncodingsDecodeToTheSameValues) {
    // `network` is how the bytes are stored, the attribute is what the file says about them. The
    // rows fix that an absent byteOrder means big-endian and an unknown one, such as intel,
    // little-endian.
    struct Row {
        const char* name;
        int precision;
        bool network;
        std::string byteOrderAttribute;
        bool zlib;
    };
    const std::vector<Row> rows = {
        {"32 network", 32, true, "byteOrder=\"network\"", false},
        {"32 network, pairs named", 32, true, "byteOrder=\"network\" contentType=\"m/z-int\"", false},
        {"32, byteOrder absent", 32, true, "", false},
        {"32 little", 32, false, "byteOrder=\"little\"", false},
        {"32, any other byteOrder", 32, false, "byteOrder=\"intel\"", false},
        {"64 network", 64, true, "byteOrder=\"network\"", false},
        {"64 little", 64, false, "byteOrder='little'", false},
        {"32 network zlib", 32, true, "byteOrder=\"network\"", true},
        {"64 little zlib", 64, false, "byteOrder=\"little\"", true},
    };
    // Some of these, such as 1.0 / 3, have no exact 32-bit form, so the 32-bit rows expect the
    // value rounded through float.
    const std::vector<double> values = {123.456789012345, 1e6, 1500.25, 0.5, 99.125, 1.0 / 3};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<unsigned char> bytes = valueBytes(values, row.precision, row.network);
        std::string attrs = "precision=\"" + std::to_string(row.precision) + "\" " + row.byteOrderAttribute;
        if (row.zlib) {
            bytes = zlibCompress(bytes);
            attrs += " compressionType=\"zlib\" compressedLen=\"" + std::to_string(bytes.size()) + "\"";
        }
        Decoded d = decodeFirst(runOf(scanWith(1, 3, peaksElement(attrs, base64(bytes)))));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.values.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(d.values[i], row.precision == 32 ? double(float(values[i])) : values[i]);
        EXPECT_EQ(d.messages, "");
    }
}

TEST(XmlPeaks, TextBrokenOverLinesWithWhiteSpace) {
    std::string text = base64(valueBytes(kTwoPeaks, 64, true));
    // 32 bytes make 44 base64 characters, and the breaks after 5 and 18 both fall inside a group
    // of four, so the decoder has to carry a partly read group across white space.
    std::string broken = "\n\t" + text.substr(0, 5) + "\r\n  " + text.substr(5, 13) + " \t" + text.substr(18) + "\r\n";
    Decoded d = decodeFirst(runOf(scanWith(1, 2, peaksElement("precision=\"64\"", broken))));
    EXPECT_EQ(d.values, kTwoPeaks);
}

TEST(XmlPeaks, SeparateArraysInEitherOrder) {
    std::string mz = peaksElement("precision=\"64\" contentType=\"m/z\"", base64(valueBytes({100.0, 200.0}, 64, true)));
    std::string in = peaksElement("precision=\"32\" contentType=\"intensity\"", base64(valueBytes({5.0, 7.0}, 32, true)));
    EXPECT_EQ(decodeFirst(runOf(scanWith(1, 2, mz + in))).values, kTwoPeaks);
    EXPECT_EQ(decodeFirst(runOf(scanWith(1, 2, in + mz))).values, kTwoPeaks);
    // An empty array gives no pairs.
    std::string none = peaksElement("precision=\"32\" contentType=\"intensity\"", "");
    EXPECT_TRUE(decodeFirst(runOf(scanWith(1, 2, none + mz))).values.empty());
    // Only one of the two before the scan ends: no pairs.
    Decoded half = decodeFirst(runOf(scanWith(1, 2, mz) + scanWith(2, 2, in)));
    EXPECT_TRUE(half.values.empty());
}

TEST(XmlPeaks, SecondArrayTakesThePrecisionOfTheFirst) {
    std::string mz = peaksElement("precision=\"64\" contentType=\"m/z\"", base64(valueBytes({100.0, 200.0}, 64, true)));
    // The bytes are 64-bit but no precision is given. Read as 32-bit, the first intensity would be
    // 2.3125, made from the upper half of 5.0.
    std::string in = peaksElement("contentType=\"intensity\"", base64(valueBytes({5.0, 7.0}, 64, true)));
    EXPECT_EQ(decodeFirst(runOf(scanWith(1, 2, mz + in))).values, kTwoPeaks);
}

TEST(XmlPeaks, RulerArray) {
    // -1 opens a run, then come the first m/z, the step and the intensities. Intensity n, counted
    // from 0, gets m/z 400.0 + n * 0.5, so the six values give three pairs.
    std::string ruler = base64(valueBytes({-1, 400.0, 0.5, 10, 20, 30}, 64, true));
    Decoded d = decodeFirst(runOf(scanWith(1, 3, peaksElement("precision=\"64\" contentType=\"m/z ruler\"", ruler))));
    EXPECT_EQ(d.values, (std::vector<double>{400.0, 10, 400.5, 20, 401.0, 30}));
    // Values that end inside a run marker give the pairs before it.
    PeakArray cut;
    // The second marker has a start but no step, so only the pair (400.0, 10) counts.
    const double values[] = {-1, 400.0, 0.5, 10, -1, 500.0};
    expandRuler(values, 6, 5, cut);
    EXPECT_EQ(cut.pairs, 1u);
}

TEST(XmlPeaks, TypesAreTakenFromTheAttributeValues) {
    std::string text = base64(valueBytes(kTwoPeaks, 32, true));
    // "intensity" and "zlib" elsewhere on the line do not change the array.
    std::string attrs = "precision=\"32\" contentType=\"m/z-int\" note=\"intensity zlib\"";
    Decoded d = decodeFirst(runOf(scanWith(1, 2, peaksElement(attrs, text))));
    EXPECT_EQ(d.values, kTwoPeaks);
    // mzXML 2.1: pairOrder and no contentType or compressionType.
    Decoded v21 = decodeFirst(runOf(scanWith(1, 2, peaksElement("precision=\"32\" byteOrder=\"network\" pairOrder=\"m/z-int\"", text))));
    EXPECT_EQ(v21.values, kTwoPeaks);
}

TEST(XmlPeaks, UnsupportedEncodingsAreRefusedWithAMessage) {
    std::string text = base64(valueBytes(kTwoPeaks, 32, true));
    struct Row {
        std::string attributes;
        std::string message;
    };
    // The array holds good 32-bit pairs, so the attribute alone causes the refusal, and the
    // message quotes it as written.
    const Row rows[] = {
        {"contentType=\"S/N\"", "Scan 9 contentType=\"S/N\" Unsupported content type\n"},
        {"compressionType=\"bzip2\"", "Scan 9 compressionType=\"bzip2\" Unsupported compression type\n"},
        {"precision=\"7\"", "Scan 9 precision=\"7\" Unsupported precision\n"},
        {"precision=\"16\"", "Scan 9 precision=\"16\" Unsupported precision\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes);
        Decoded d = decodeFirst(runOf(scanWith(9, 2, peaksElement(row.attributes, text))));
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.values.empty());
        EXPECT_EQ(d.messages, row.message);
    }
}

TEST(XmlPeaks, ZlibArrayOfTheWrongSize) {
    std::vector<unsigned char> z = zlibCompress(valueBytes(kTwoPeaks, 32, true));
    std::string attrs = "compressionType=\"zlib\" compressedLen=\"" + std::to_string(z.size()) + "\"";
    struct Row {
        const char* name;
        int peaksCount;
        std::string text;
    };
    std::string whole = base64(z);
    // Two 32-bit pairs inflate to 16 bytes, while counts of 3 and 1 need 24 and 8; a zlib array
    // has to match its count exactly. Cutting the last 4 bytes takes off only the checksum that
    // ends a zlib stream, and that is refused too.
    const Row rows[] = {
        {"more peaks than the stream holds", 3, whole},
        {"fewer peaks than the stream holds", 1, whole},
        {"stream cut short", 2, base64(std::vector<unsigned char>(z.begin(), z.end() - 4))},
        {"not zlib at all", 2, base64(valueBytes(kTwoPeaks, 32, true))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Decoded d = decodeFirst(runOf(scanWith(31, row.peaksCount, peaksElement(attrs, row.text))));
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.values.empty());
        EXPECT_EQ(d.messages.rfind("Scan 31: zlib peak array does not inflate to the ", 0), 0u) << d.messages;
    }
    // A count beyond what a spectrum may hold is not inflated at all; the
    // reading branch passes the scan over with its own message.
    Decoded huge = decodeFirst(runOf(scanWith(31, 2000000000, peaksElement(attrs, whole))));
    EXPECT_FALSE(huge.ok);
    EXPECT_TRUE(huge.values.empty());
    EXPECT_EQ(huge.messages, "");
    // compressedLen is not trusted to size anything: the text itself is used.
    Decoded tenGigabytes =
        decodeFirst(runOf(scanWith(1, 2, peaksElement("compressionType=\"zlib\" compressedLen=\"10737418240\"", whole))));
    EXPECT_EQ(tenGigabytes.values, kTwoPeaks);
}

TEST(XmlPeaks, ArrayShorterThanItsCountGivesThePairsItHolds) {
    std::string text = base64(valueBytes(kTwoPeaks, 32, true));
    // The count needs 2000000000 * 8 = 16000000000 bytes, more than 32 bits can hold, so the
    // message also shows that the product is taken in a wider type. The 16 bytes present still
    // give two pairs.
    Decoded d = decodeFirst(runOf(scanWith(4, 2000000000, peaksElement("precision=\"32\"", text))));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.values, kTwoPeaks);
    EXPECT_EQ(d.messages, "Scan 4: peak array holds 16 bytes where its 2000000000 peaks need 16000000000\n");
    // A longer array gives the count's pairs.
    Decoded longer = decodeFirst(runOf(scanWith(4, 1, peaksElement("precision=\"32\"", text))));
    EXPECT_EQ(longer.values, (std::vector<double>{100.0, 5.0}));
}

TEST(XmlPeaks, GarbageAndTruncatedText) {
    // None of these characters is in the base64 alphabet, yet each takes the place of a zero
    // digit. 24 characters stand for 18 bytes, enough for the 16 that two pairs need.
    Decoded garbage = decodeFirst(runOf(scanWith(1, 2, peaksElement("precision=\"32\"", "!!!!@@@@####$$$$%%%%^^^^"))));
    EXPECT_TRUE(garbage.ok);
    EXPECT_EQ(garbage.values, (std::vector<double>{0, 0, 0, 0}));
    std::string whole = runOf(scanWith(1, 2, peaksElement("precision=\"32\"", base64(valueBytes(kTwoPeaks, 32, true)))));
    // Cuts the file at each byte from the start of the tag to the last character of the text.
    // Whatever is still read must be a beginning of the true values.
    for (std::size_t cut = whole.find("<peaks"); cut < whole.find("</peaks>"); ++cut) {
        SCOPED_TRACE(cut);
        Decoded d = decodeFirst(whole.substr(0, cut));
        EXPECT_LE(d.values.size(), 4u);
        for (std::size_t i = 0; i < d.values.size(); ++i) EXPECT_EQ(d.values[i], kTwoPeaks[i]);
    }
}

TEST(XmlPeaks, NoCountNoPeaks) {
    std::string text = base64(valueBytes(kTwoPeaks, 32, true));
    // A count of zero or less fails without a message, even though the array holds two good pairs.
    for (int count : {0, -3}) {
        SCOPED_TRACE(count);
        Decoded d = decodeFirst(runOf(scanWith(1, count, peaksElement("precision=\"32\"", text))));
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.messages, "");
    }
    Decoded noAttribute = decodeFirst(runOf("<scan num=\"1\" msLevel=\"2\">\n" + peaksElement("", text) + "</scan>\n"));
    EXPECT_FALSE(noAttribute.ok);
}

TEST(XmlPeaks, MessagesAreCappedPerFile) {
    std::string bad = peaksElement("contentType=\"S/N\"", "AAAA");
    std::string scans;
    for (int i = 1; i <= 30; ++i) scans += scanWith(i, 1, bad);
    std::string text = runOf(scans);
    ScratchDir dir;
    // One open run serves for all 30 scans, since the cap counts messages over the whole file.
    RunPtr run = openRun(dir.file("p.mzXML", text));
    PeakArray peaks;
    testing::internal::CaptureStderr();
    for (std::size_t at = text.find("<scan "); at != std::string::npos; at = text.find("<scan ", at + 1))
        EXPECT_FALSE(readPeaks(*run, std::int64_t(at), peaks));
    std::string messages = testing::internal::GetCapturedStderr();
    // 30 refusals give 20 messages of one line each and then one closing line, so scan 20 is the
    // last to be named.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), kMaxPeakMessages + 1);
    EXPECT_NE(messages.find("Scan 20 contentType"), std::string::npos);
    EXPECT_EQ(messages.find("Scan 21 contentType"), std::string::npos);
    EXPECT_NE(messages.find("Further peak array messages for this file are not shown."), std::string::npos);
}

TEST(XmlPeaks, MzDataArrays) {
    auto spectrum = [](const std::string& mzData, const std::string& intenData) {
        return "<?xml version=\"1.0\"?>\n<mzData>\n<spectrumList>\n<spectrum id=\"3\">\n<spectrumDesc>\n</spectrumDesc>\n"
               "<mzArrayBinary>\n" + mzData + "\n</mzArrayBinary>\n<intenArrayBinary>\n" + intenData +
               "\n</intenArrayBinary>\n</spectrum>\n</spectrumList>\n</mzData>\n";
    };
    // `attrs` is what the element claims, while `precision` and `big` are how the bytes are
    // stored, so defaults can be tested by leaving attributes out.
    auto data = [](const std::string& attrs, const std::vector<double>& v, int precision, bool big) {
        return "<data " + attrs + ">" + base64(valueBytes(v, precision, big)) + "</data>";
    };
    std::string mz64 = data("precision=\"64\" endian=\"little\" length=\"2\"", {100.0, 200.0}, 64, false);
    std::string in32 = data("precision=\"32\" endian=\"little\" length=\"2\"", {5.0, 7.0}, 32, false);
    EXPECT_EQ(decodeFirst(spectrum(mz64, in32), XmlKind::mzData).values, kTwoPeaks);
    // No precision: 32; an endian that is not little: big-endian.
    std::string mzBig = data("endian=\"big\" length=\"2\"", {100.0, 200.0}, 32, true);
    std::string inBig = data("length=\"2\"", {5.0, 7.0}, 32, true);
    EXPECT_EQ(decodeFirst(spectrum(mzBig, inBig), XmlKind::mzData).values, kTwoPeaks);
    // The first array's length is the count; a length of 0 or none gives no peaks.
    std::string mzEmpty = data("precision=\"64\" endian=\"little\" length=\"0\"", {}, 64, false);
    EXPECT_FALSE(decodeFirst(spectrum(mzEmpty, in32), XmlKind::mzData).ok);
    std::string mzNoLength = data("precision=\"64\" endian=\"little\"", {100.0, 200.0}, 64, false);
    EXPECT_FALSE(decodeFirst(spectrum(mzNoLength, in32), XmlKind::mzData).ok);
}

// Pairs go straight into the record's peaks; on random arrays of every
// encoding, with counts above and below what the array holds, infinities,
// subnormals and NaNs of either kind among the values, they are the bits of
// the values taken one by one (decodeFirst compares the ways of reading).
TEST(XmlPeaks, PairsIntoTheRecordAgreeWithTheValues) {
    // A fixed seed gives the same rounds each time, so a failing round named in the trace can be
    // run again.
    std::mt19937_64 rng(31);
    // IEEE 754 bit patterns. Negative zero is among them because it compares equal to zero, and
    // only a comparison of bits notices a lost sign.
    const std::uint64_t kSpecial[] = {0x7ff0000000000000u, 0xfff0000000000000u, 0x7ff8000000000001u,
                                      0x7ff0000000000001u, 0x0000000000000001u, 0x8000000000000000u};
    const std::uint32_t kSpecial32[] = {0x7f800000u, 0xff800000u, 0x7fc00001u, 0x7f800001u, 0x00000001u, 0x80000000u};
    for (int round = 0; round < 300; ++round) {
        const int precision = rng() % 2 ? 32 : 64;
        const bool network = rng() % 2;
        const bool zlib = rng() % 4 == 0;
        const std::size_t pairs = rng() % 40;
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i < 2 * pairs; ++i) {
            unsigned char b[8];
            if (precision == 64) {
                std::uint64_t v = rng() % 5 == 0 ? kSpecial[rng() % 6] : rng();
                // Made by shifting, not through valueBytes, whose conversion to float may alter
                // the bits of a signaling NaN. Network order shifts by 56, 48, down to 0;
                // little-endian by 0, 8, up to 56.
                for (int k = 0; k < 8; ++k) b[k] = (unsigned char)(v >> (network ? 56 - 8 * k : 8 * k));
            } else {
                std::uint32_t v = rng() % 5 == 0 ? kSpecial32[rng() % 6] : std::uint32_t(rng());
                for (int k = 0; k < 4; ++k) b[k] = (unsigned char)(v >> (network ? 24 - 8 * k : 8 * k));
            }
            bytes.insert(bytes.end(), b, b + precision / 8);
        }
        std::string attrs = "precision=\"" + std::to_string(precision) + "\" byteOrder=\"" +
                            (network ? "network" : "little") + "\"";
        if (zlib) {
            bytes = zlibCompress(bytes);
            attrs += " compressionType=\"zlib\"";
        }
        // Uncompressed arrays get a count from two below to two above the pairs they hold. A zlib
        // array keeps its own count, since another size would be refused.
        const int count = zlib ? int(pairs) : int(pairs) + int(rng() % 5) - 2;
        SCOPED_TRACE(testing::Message() << "round " << round << " " << attrs << " count " << count);
        // The count is raised to 1 because zero or less reads no peaks. The result is dropped: the
        // expectations inside decodeFirst are the test.
        decodeFirst(runOf(scanWith(1, std::max(count, 1), peaksElement(attrs, base64(bytes)))));
    }
}
