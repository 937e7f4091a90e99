/*
 * Checks what readScanHeader takes from a scan or spectrum tag and the elements inside it, and the
 * text helpers it rests on. headerOf wraps a piece of XML in a minimal run, opens it and reads the
 * header of its first scan. The fast helpers, which look at many bytes at a time, are compared on
 * random input with slow loops written out here: forEachAttribute, plainTagEnd and endsWith. The
 * remaining cases use fixed texts with expected values for attribute rules, scan layouts,
 * retention times and mzData spectra.
 */
#include "xmlrun/XmlScanHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <random>
#include <string>

#include "XmlTestSupport.h"
#include "base/TextNumbers.h"
#include "xmlrun/XmlTags.h"

namespace {

// The header of the first scan (spectrum) of a run made of `body`.
XmlScanHeader headerOf(const std::string& body, XmlKind kind = XmlKind::mzXML) {
    ScratchDir dir;
    // The body always has an XML declaration and the root elements in front of it, so a header is
    // never read at offset 0.
    std::string text = kind == XmlKind::mzXML ? "<?xml version=\"1.0\"?>\n<mzXML>\n  <msRun>\n" + body + "  </msRun>\n</mzXML>\n"
                                              : "<?xml version=\"1.0\"?>\n<mzData>\n<spectrumList>\n" + body +
                                                    "</spectrumList>\n</mzData>\n";
    RunPtr run = openRun(dir.file("h.xml", text));
    XmlScanHeader h;
    // A run that does not open yields an untouched header, so the caller fails on its field checks
    // instead of crashing here.
    if (!run) return h;
    // The blank after "<spectrum" matters: without it the search would stop at the spectrumList
    // tag, which the wrapper puts before the body.
    std::size_t at = text.find(kind == XmlKind::mzXML ? "<scan" : "<spectrum ");
    readScanHeader(*run, std::int64_t(at), h);
    return h;
}

}  // namespace

TEST(XmlScanHeader, MzXmlScanAttributes) {
    XmlScanHeader h = headerOf(
        "    <scan num=\"12\"\n          msLevel=\"2\"\n          peaksCount=\"345\"\n          retentionTime=\"PT601.2S\"\n"
        "          basePeakMz=\"445.5\" totIonCurrent=\"1.5e6\" basePeakIntensity=\"900.25\" collisionEnergy=\"35\"\n"
        "          scanType=\"Full\" lowMz=\"100\" highMz=\"2000\">\n"
        "      <precursorMz precursorScanNum=\"11\" precursorIntensity=\"1234.5\" precursorCharge=\"3\" "
        "activationMethod=\"ETD\">512.75</precursorMz>\n"
        "      <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\">AAAA</peaks>\n    </scan>\n");
    EXPECT_EQ(h.scanNumber, 12);
    // No attribute gives this number; it follows the scan number.
    EXPECT_EQ(h.sequenceNumber, 12);
    EXPECT_EQ(h.msLevel, 2);
    // The count is the attribute's, not one taken from the peak data, as AAAA decodes to only
    // three bytes.
    EXPECT_EQ(h.peaksCount, 345);
    EXPECT_DOUBLE_EQ(h.retentionTime, 601.2);
    EXPECT_DOUBLE_EQ(h.basePeakMz, 445.5);
    EXPECT_DOUBLE_EQ(h.totIonCurrent, 1.5e6);
    EXPECT_DOUBLE_EQ(h.basePeakIntensity, 900.25);
    EXPECT_DOUBLE_EQ(h.collisionEnergy, 35);
    EXPECT_STREQ(h.scanType, "Full");
    EXPECT_DOUBLE_EQ(h.lowMz, 100);
    EXPECT_DOUBLE_EQ(h.highMz, 2000);
    EXPECT_EQ(h.precursorScanNum, 11);
    EXPECT_DOUBLE_EQ(h.precursorIntensity, 1234.5);
    EXPECT_EQ(h.precursorCharge, 3);
    EXPECT_STREQ(h.activationMethod, "ETD");
    // The precursor's m/z is the text of the element, while its charge, intensity and scan number
    // are attributes of the tag.
    EXPECT_DOUBLE_EQ(h.precursorMz, 512.75);
    // The tag stands behind the wrapper's first lines, so a position of 0 would mean that the
    // field was not set.
    EXPECT_GT(h.filePosition, 0);
}

TEST(XmlScanHeader, MzXmlAttributeRules) {
    struct Row {
        const char* name;
        std::string scanTag;
        std::int32_t msLevel;
        double lowMz;
        double highMz;
        double retentionTime;
    };
    const std::string pad(600, 'p');
    // A row that leaves a value out expects its default: msLevel 0, highMz 0, lowMz kLowMzNotSet
    // and the scan number 5 as the retention time. startMz and endMz only fill in for lowMz and
    // highMz. With lowMz 90 and highMz 1000 already read, a later startMz of 80 and endMz of 900
    // change nothing, whereas a lowMz of 90 replaces an earlier startMz of 80.
    std::vector<Row> rows = {
        {"matched by the name's ending", "<scan num=\"5\" xmsLevel=\"3\">", 3, kLowMzNotSet, 0, 5.0},
        {"single quotes", "<scan num='5' msLevel='2' retentionTime='PT7.5S' lowMz='50.5'>", 2, 50.5, 0, 7.5},
        {"spaces around =", "<scan num = \"5\" msLevel =\n \"2\">", 2, kLowMzNotSet, 0, 5.0},
        {"startMz while lowMz is unset", "<scan num=\"5\" startMz=\"80\" endMz=\"900\">", 0, 80, 900, 5.0},
        {"lowMz after startMz overwrites it", "<scan num=\"5\" startMz=\"80\" lowMz=\"90\">", 0, 90, 0, 5.0},
        {"startMz after lowMz is not taken", "<scan num=\"5\" lowMz=\"90\" highMz=\"1000\" startMz=\"80\" endMz=\"900\">",
         0, 90, 1000, 5.0},
        // Read in line pieces of 511 bytes, an attribute cut between two
        // pieces would be lost; a tag is read whole.
        {"attributes behind a long attribute", "<scan num=\"5\" filterLine=\"" + pad + "\" msLevel=\"2\" retentionTime=\"PT9.5S\">",
         2, kLowMzNotSet, 0, 9.5},
        {"an = inside a value is no attribute", "<scan num=\"5\" filterLine=\"a msLevel=7\" msLevel=\"1\">", 1,
         kLowMzNotSet, 0, 5.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlScanHeader h = headerOf(row.scanTag + "\n<peaks>AAAA</peaks>\n</scan>\n");
        EXPECT_EQ(h.scanNumber, 5);
        EXPECT_EQ(h.msLevel, row.msLevel);
        EXPECT_DOUBLE_EQ(h.lowMz, row.lowMz);
        EXPECT_DOUBLE_EQ(h.highMz, row.highMz);
        EXPECT_DOUBLE_EQ(h.retentionTime, row.retentionTime);
    }
}

namespace {

// The attribute walk as plain byte loops, for comparison with the fast walk.
template <class F>
void referenceAttributes(std::string_view tag, F f) {
    // Position 0 is the '<'. The loop after this passes over the element name, which ends at white
    // space, '/' or '>'.
    std::size_t i = 1;
    const std::size_t n = tag.size();
    while (i < n && !isXmlSpace(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
    // One turn handles one name, with or without a value. A stray '=' counts as an attribute with
    // an empty name, and the fast walk has to report it in the same way.
    while (i < n) {
        while (i < n && (isXmlSpace(tag[i]) || tag[i] == '/')) ++i;
        if (i >= n || tag[i] == '>') return;
        std::size_t nameStart = i;
        while (i < n && !isXmlSpace(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
        XmlAttribute a;
        a.name = tag.substr(nameStart, i - nameStart);
        a.at = nameStart;
        // j looks ahead for the '=' while i stays at the end of the name, so that nothing is lost
        // if no '=' follows.
        std::size_t j = i;
        while (j < n && isXmlSpace(tag[j])) ++j;
        // A word without '=' is not reported. The walk goes on from the end of that word, so in
        // num x="1" the next name is x.
        if (j >= n || tag[j] != '=') {
            if (i == nameStart) ++i;
            continue;
        }
        ++j;
        while (j < n && isXmlSpace(tag[j])) ++j;
        if (j < n && (tag[j] == '"' || tag[j] == '\'')) {
            char q = tag[j];
            std::size_t close = tag.find(q, j + 1);
            // A quote that is never closed gives a value that runs to the end of the tag. i then
            // lies beyond n, which ends the outer loop.
            if (close == std::string_view::npos) close = n;
            a.value = tag.substr(j + 1, close - j - 1);
            a.quoted = true;
            // Goes on right behind the closing quote, so the next name may follow without white
            // space.
            i = close + 1;
        } else {
            // White space after '=' has been skipped by now, so for peaksCount= followed by a
            // blank and num="7" the value is the whole word num="7", quotes included.
            std::size_t k = j;
            while (k < n && !isXmlSpace(tag[k]) && tag[k] != '>') ++k;
            // In scanType=x/> the slash belongs to the end of the tag and the value is x. Further
            // inside the tag, as in scanType=x/ followed by a blank, the slash stays part of the
            // value.
            if (k > j && tag[k - 1] == '/' && k == n - 1) --k;
            a.value = tag.substr(j, k - j);
            i = k;
        }
        f(static_cast<const XmlAttribute&>(a));
    }
}

// Writes position, quoting, name and value of the attributes into one string, so a single
// comparison covers all four as well as the order and number of attributes.
std::string attributeList(std::string_view tag, bool reference) {
    std::string out;
    auto add = [&](const XmlAttribute& a) {
        out += std::to_string(a.at) + (a.quoted ? "q" : "u") + "[" + std::string(a.name) + "]=[" +
               std::string(a.value) + "]\n";
        // Returning true lets forEachAttribute go on to the next attribute; the reference walk
        // ignores the result.
        return true;
    };
    if (reference) referenceAttributes(tag, add);
    else forEachAttribute(tag, add);
    return out;
}

}  // namespace

// The attribute walk looks at many bytes at a time; on random tags of names,
// deep indentation, white space, slashes, stray '=' and quotes, unquoted and
// empty values, it finds what the byte loops find, and so does the header.
TEST(XmlScanHeader, AttributeWalkAgreesWithByteLoops) {
    static const char* const kPieces[] = {
        " ", "\n          ", "\n                        ", "        x", "\t", "\r\n", "/", "=", " = ", "num=\"7\"", "num='8'", "msLevel=\"2\"", "xmsLevel='3'",
        "msLevel=4", "peaksCount=\"55\"", "peaksCount =\n '66'", "peaksCount=", "msLevel=\"\"", "a:num=\"9\"",
        "filterLine=\"a msLevel=5 >\"", "polarity=\"+\"", "num", "\"", "'", "msLevel=\"6\"/", "x",
        "scanType=\"Full\"", "scanType=Zoom", "scanType = 'a b'", "scanType=x/", "/scanType=\"y\"", "n\x01m=\"1\"", "\xc3\xa9t=\"2\"", "abcdefghijklmnopqrstu=\"3\""};
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failing round comes back on the next run.
    std::mt19937 rng(5);
    for (int round = 0; round < 600; ++round) {
        // All tags begin with num="1", so later num attributes test that the first one is kept.
        std::string tag = "<scan num=\"1\"";
        int pieces = int(rng() % 12);
        for (int k = 0; k < pieces; ++k) tag += kPieces[rng() % std::size(kPieces)];
        tag += rng() % 2 ? ">" : "/>";
        // The tag as a reader takes it: to its first '>' outside quotes.
        std::size_t end = 1;
        // A stray quote among the pieces can swap inside and outside. With one '"' before
        // filterLine="a msLevel=5 >", the quote after the '=' closes it and the '>' that follows
        // ends the tag.
        for (char quote = 0; end < tag.size(); ++end) {
            if (quote) {
                if (tag[end] == quote) quote = 0;
            } else if (tag[end] == '"' || tag[end] == '\'') {
                quote = tag[end];
            } else if (tag[end] == '>') {
                break;
            }
        }
        if (end == tag.size()) continue;  // a quote left open: the tag runs on into the file
        std::string_view text(tag.data(), end + 1);
        // These are the values that the header must show when the tag does not give the attribute.
        std::int32_t scanNumber = -1, msLevel = 0, peaksCount = 0;
        std::string scanType;
        SCOPED_TRACE(tag);
        ASSERT_EQ(attributeList(text, false), attributeList(text, true));
        referenceAttributes(text, [&](const XmlAttribute& a) {
            std::int32_t v = 0;
            parseInt32(a.value, v);
            // The first num counts, but for the other three fields the last match wins. The names
            // are matched by their endings, so a:num and xmsLevel take part too.
            if (endsWith(a.name, "num") && scanNumber == -1) scanNumber = v;
            if (endsWith(a.name, "msLevel")) msLevel = v;
            if (endsWith(a.name, "peaksCount")) peaksCount = v;
            // The text is cut to what the header's field can hold, with one byte left for the
            // terminating zero.
            if (endsWith(a.name, "scanType")) scanType = a.value.substr(0, kHeaderTextSize - 1);
        });
        // The whole tag is written, not just the part up to its end. What stands behind the first
        // '>' outside quotes must not reach the fields.
        XmlScanHeader h = headerOf(tag + "\n</scan>\n");
        EXPECT_EQ(h.scanNumber, scanNumber);
        EXPECT_EQ(h.msLevel, msLevel);
        EXPECT_EQ(h.peaksCount, peaksCount);
        EXPECT_EQ(h.scanType, scanType);
    }
}

// The end of a tag is searched 64 or 32 bytes at a time; on random texts of
// quotes, brackets and other bytes, at every length over several blocks (a
// quote open across blocks, both kinds of quote in one block), it is where a
// byte loop finds it.
TEST(XmlScanHeader, TagEndAgreesWithByteLoop) {
    // The result is the position just past the '>' that closes the tag, or the position of a '<'
    // if one comes first, even inside quotes. For <a b="x>y"> the '>' at 7 is quoted and the
    // answer is 11; for <a b="< it is 6. If neither turns up, the result is npos.
    auto reference = [](std::string_view v) {
        char quote = 0;
        for (std::size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (c == '<') return i;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i + 1;
            }
        }
        return std::string_view::npos;
    };
    static const char kBytes[] = {'a', 'a', 'a', 'a', ' ', '=', '"', '\'', '>', '<', '\n', '\x80'};
    std::mt19937 rng(11);
    for (int round = 0; round < 8000; ++round) {
        std::string text = "<";
        // Up to 219 bytes follow the '<', enough for three blocks of 64 and a remainder.
        std::size_t length = rng() % 220;
        int rare = int(rng() % 4);  // how often a special byte comes: rarely to often
        // With rare at 0 all bytes come from kBytes; at 1, 2 and 3 about one in 4, 16 and 64 does
        // and the rest are 'x'. The low values change quote state many times within a block, the
        // high ones leave quotes open across blocks.
        for (std::size_t k = 0; k < length; ++k)
            text += rng() % (1u << (2 * rare)) == 0 ? kBytes[rng() % std::size(kBytes)] : 'x';
        SCOPED_TRACE(text);
        ASSERT_EQ(plainTagEnd(text), reference(text));
    }
}

// Name tails are compared a word at a time; on random names and tails of
// every length up to 24 over a small alphabet (so that most tails nearly
// match), the answer is the plain comparison's.
TEST(XmlScanHeader, NameTailsAgreeWithAPlainComparison) {
    std::mt19937 rng(17);
    for (int round = 0; round < 20000; ++round) {
        // Both lengths run from 0 to 24, so empty strings and tails longer than the name come up
        // as well.
        std::string tail(rng() % 25, 'a'), name(rng() % 25, 'a');
        for (char& c : tail) c = "ab"[rng() % 2];
        for (char& c : name) c = "ab"[rng() % 2];
        // Random strings would seldom match at greater lengths, so in about half of the rounds
        // with room for it the tail is copied to the end of the name.
        if (rng() % 2 && name.size() >= tail.size()) name.replace(name.size() - tail.size(), tail.size(), tail);
        // Flipping the lowest bit turns 'a' into '`' and 'b' into 'c'. Neither occurs in a tail,
        // so the name can no longer match, whichever byte was hit. The check for an empty tail
        // also keeps the remainder from being taken by zero.
        if (rng() % 4 == 0 && !tail.empty() && name.size() >= tail.size())
            name[name.size() - tail.size() + rng() % tail.size()] ^= 1;  // one byte off
        // The size is compared first, since the unsigned difference would wrap for a tail longer
        // than the name. An empty tail matches any name.
        const bool plain = name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        ASSERT_EQ(endsWith(name, tail), plain) << name << " / " << tail;
    }
}

// Scan layouts, each checked on the fields it could get wrong and the ones
// it must leave alone.
TEST(XmlScanHeader, MzXmlScanLayouts) {
    struct Row {
        const char* name;
        std::string body;
        std::int32_t scanNumber, msLevel, peaksCount;
        double retentionTime, precursorMz;
        std::int32_t precursorCharge;
        double precursorIntensity;
        const char* activationMethod;
        std::int32_t mergedScan, mergedScanNum, mergedStartScanNum, mergedEndScanNum;
    };
    // The origins of scan 41 come as 39, then 38, and the expected range is 38 to 39, so it goes
    // by value and not by order. Its peaksCount attribute of 10 becomes 0, while scan 40, whose
    // mergedScanNum is its own number, keeps its 10. In the row with two comments the closed one
    // hides its precursorMz and the unclosed one hides nothing, which leaves 445.25.
    const Row rows[] = {
        // Scan 41 belongs to the group that scan 40 represents: it gives no
        // peaks, and its origins give the group's scan range.
        {"merged scan of a group", "<scan num=\"41\" msLevel=\"2\" peaksCount=\"10\" merged=\"1\" mergedScanNum=\"40\">\n"
         "<scanOrigin parentFileID=\"a\" num=\"39\"/>\n<scanOrigin parentFileID=\"a\" num=\"38\"/>\n"
         "<peaks>AAAA</peaks>\n</scan>\n",
         41, 2, 0, 41.0, 0, 0, 0, "", 1, 40, 38, 39},
        {"the group's representative", "<scan num=\"40\" msLevel=\"2\" peaksCount=\"10\" merged=\"1\" "
         "mergedScanNum=\"40\">\n<peaks>AAAA</peaks>\n</scan>\n",
         40, 2, 10, 40.0, 0, 0, 0, "", 1, 40, 0, 0},
        {"precursor spread over lines", "<scan num=\"7\" msLevel=\"2\">\n<precursorMz precursorCharge=\"2\"\n"
         "  activationMethod=\"CID\"\n  precursorIntensity=\"55\"\n>\n\n   445.25\n</precursorMz>\n"
         "<peaks>AAAA</peaks>\n</scan>\n",
         7, 2, 0, 7.0, 445.25, 2, 55, "CID", 0, 0, 0, 0},
        // Base64 text on the peaks line that happens to read "msLevel=" is data.
        {"attribute text inside the peaks", "<scan num=\"3\" msLevel=\"2\"><peaks>AAAAmsLevel==</peaks></scan>\n",
         3, 2, 0, 3.0, 0, 0, 0, "", 0, 0, 0, 0},
        {"a scan without peaks takes nothing of the next scan",
         "<scan num=\"3\" msLevel=\"2\" retentionTime=\"PT1S\"></scan>\n<scan num=\"4\" msLevel=\"1\" "
         "retentionTime=\"PT2S\"><peaks>AAAA</peaks></scan>\n",
         3, 2, 0, 1.0, 0, 0, 0, "", 0, 0, 0, 0},
        {"comments inside the scan", "<scan num=\"8\" msLevel=\"2\">\n<!-- <precursorMz>1</precursorMz> -->\n"
         "<!-- unclosed\n<precursorMz precursorCharge=\"2\">445.25</precursorMz>\n<peaks>AAAA</peaks>\n</scan>\n",
         8, 2, 0, 8.0, 445.25, 2, 0, "", 0, 0, 0, 0},
        {"no retention time: the scan number", "<scan num=\"57\" msLevel=\"2\">\n<peaks>AAAA</peaks>\n</scan>\n",
         57, 2, 0, 57.0, 0, 0, 0, "", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XmlScanHeader h = headerOf(row.body);
        EXPECT_EQ(h.scanNumber, row.scanNumber);
        EXPECT_EQ(h.msLevel, row.msLevel);
        EXPECT_EQ(h.peaksCount, row.peaksCount);
        EXPECT_DOUBLE_EQ(h.retentionTime, row.retentionTime);
        EXPECT_DOUBLE_EQ(h.precursorMz, row.precursorMz);
        EXPECT_EQ(h.precursorCharge, row.precursorCharge);
        EXPECT_DOUBLE_EQ(h.precursorIntensity, row.precursorIntensity);
        EXPECT_STREQ(h.activationMethod, row.activationMethod);
        EXPECT_EQ(h.mergedScan, row.mergedScan);
        EXPECT_EQ(h.mergedScanNum, row.mergedScanNum);
        EXPECT_EQ(h.mergedStartScanNum, row.mergedStartScanNum);
        EXPECT_EQ(h.mergedEndScanNum, row.mergedEndScanNum);
    }
}

TEST(XmlScanHeader, OffsetsThatLeadToNoScan) {
    ScratchDir dir;
    std::string text = "<mzXML>\n<msRun>\n<scan num=\"5\" msLevel=\"2\"><peaks>AAAA</peaks></scan>\n</msRun>\n</mzXML>\n";
    RunPtr run = openRun(dir.file("f.mzXML", text));
    const std::int64_t scanAt = std::int64_t(text.find("<scan"));
    // The offsets are the root tag, a negative one, the inside of the scan tag, the byte before
    // it, the end of the file and a place far beyond it. A near miss must not be mended by
    // searching for the next scan.
    for (std::int64_t offset : {std::int64_t(0), std::int64_t(-1), scanAt + 6, scanAt - 1, std::int64_t(text.size()),
                                std::int64_t(1) << 40}) {
        SCOPED_TRACE(offset);
        XmlScanHeader h;
        // A leftover value, to show that the header is reset even when no scan is found.
        h.msLevel = 9;
        readScanHeader(*run, offset, h);
        EXPECT_EQ(h.scanNumber, -1);
        EXPECT_EQ(h.msLevel, 0);
        EXPECT_DOUBLE_EQ(h.lowMz, kLowMzNotSet);
    }
}

TEST(XmlScanHeader, RetentionTimeForms) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Row {
        const char* text;
        double seconds;
    };
    // The two dated forms count seconds from the start of 1970, so their results hold only in the
    // time zone set above, which stays set for the rest of the process. 1970-01-02 at 3:04:05.5
    // gives 97445.5. 2000-03-01 is 60 days after the start of that year, with the leap day
    // included. The final S may be missing, and a form without any number gives 0.
    const Row rows[] = {
        {"PT601.2S", 601.2},
        {"PT125.3S", 125.3},
        {"PT2M5.1S", 125.1},  // not 2, as a pattern "PT%lfS" would give
        {"PT1H2M3.5S", 3723.5},
        {"PT125.3", 125.3},
        {"PT0.00000000S", 0},
        {"125.3", 125.3},
        {"P1970Y1M2DT3H4M5.5S", 86400 + 3 * 3600 + 4 * 60 + 5.5},
        {"P2000Y3M1D", 951868800},
        {"PTS", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // For the date in 2000 this tolerance demands the exact value, because neighbouring
        // doubles of that size are about 1e-7 apart.
        EXPECT_NEAR(parseRetentionTime(XmlKind::mzXML, row.text), row.seconds, 1e-9);
    }
    // For mzData the function takes the whole cvParam tag, and the parameter's name decides the
    // unit: 10.5 minutes become 630 seconds. A parameter that is no time gives 0.
    EXPECT_DOUBLE_EQ(parseRetentionTime(XmlKind::mzData,
                                        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000038\" name=\"TimeInMinutes\" value=\"10.5\"/>"),
                     630.0);
    EXPECT_DOUBLE_EQ(parseRetentionTime(XmlKind::mzData, "<cvParam name='TimeInSeconds' value='10.5'/>"), 10.5);
    EXPECT_DOUBLE_EQ(parseRetentionTime(XmlKind::mzData, "<cvParam name=\"Polarity\" value=\"Positive\"/>"), 0);
}

TEST(XmlScanHeader, MzDataSpectrum) {
    // msLevel occurs twice, as 2 on spectrumInstrument and as 1 on the precursor, so the reader
    // has to know which element an attribute belongs to.
    const std::string spectrum =
        "<spectrum id=\"17\">\n<spectrumDesc>\n<spectrumSettings>\n"
        "<acqSpecification spectrumType=\"discrete\" methodOfCombination=\"no combination\" count=\"1\">\n"
        "<acquisition acqNumber=\"0\">\n</acquisition>\n</acqSpecification>\n"
        "<spectrumInstrument msLevel=\"2\" mzRangeStart=\"150\" mzRangeStop=\"2000\">\n"
        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000036\" name=\"ScanMode\" value=\"MassScan\"/>\n"
        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000038\" name=\"TimeInMinutes\" value=\"10.5\"/>\n"
        "</spectrumInstrument>\n</spectrumSettings>\n<precursorList count=\"1\">\n"
        "<precursor msLevel=\"1\" spectrumRef=\"16\">\n<ionSelection>\n"
        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000040\" name=\"MassToChargeRatio\" value=\"524.5\"/>\n"
        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000041\" name=\"ChargeState\" value=\"3\"/>\n"
        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000042\" name=\"Intensity\" value=\"777\"/>\n"
        "</ionSelection>\n<activation>\n"
        "<cvParam cvLabel=\"psi\" accession=\"PSI:1000045\" name=\"CollisionEnergy\" value=\"35\"/>\n"
        "</activation>\n</precursor>\n</precursorList>\n</spectrumDesc>\n"
        "<mzArrayBinary>\n<data precision=\"64\" endian=\"little\" length=\"6\">AAAA</data>\n</mzArrayBinary>\n"
        "<intenArrayBinary>\n<data precision=\"32\" endian=\"little\" length=\"6\">AAAA</data>\n</intenArrayBinary>\n"
        "</spectrum>\n";
    // The second round turns the line breaks into blanks, which keeps all positions but puts the
    // whole spectrum on one line. The same fields must come out.
    for (bool oneLine : {false, true}) {
        SCOPED_TRACE(oneLine);
        std::string body = spectrum;
        if (oneLine)
            for (char& c : body)
                if (c == '\n') c = ' ';
        XmlScanHeader h = headerOf(body + "\n", XmlKind::mzData);
        EXPECT_EQ(h.scanNumber, 17);
        EXPECT_EQ(h.msLevel, 2);  // the precursor's msLevel is not the spectrum's
        EXPECT_DOUBLE_EQ(h.lowMz, 150);
        EXPECT_DOUBLE_EQ(h.highMz, 2000);
        EXPECT_STREQ(h.scanType, "MassScan");
        EXPECT_DOUBLE_EQ(h.retentionTime, 630.0);
        // Taken from spectrumRef, which names the precursor's spectrum by its id.
        EXPECT_EQ(h.precursorScanNum, 16);
        EXPECT_DOUBLE_EQ(h.precursorMz, 524.5);
        EXPECT_EQ(h.precursorCharge, 3);
        EXPECT_DOUBLE_EQ(h.precursorIntensity, 777);
        EXPECT_DOUBLE_EQ(h.collisionEnergy, 35);
        // The count is the length attribute of the data element; the dummy AAAA holds far less
        // than six values.
        EXPECT_EQ(h.peaksCount, 6);
    }
}

TEST(XmlScanHeader, MzDataPrecursorMzUnderEitherName) {
    for (const char* name : {"mz", "MassToChargeRatio"}) {
        SCOPED_TRACE(name);
        // The instrument element closes itself and gives no time, and the cvParam stands directly
        // in the precursor without an ionSelection around it.
        XmlScanHeader h = headerOf(
            "<spectrum id=\"2\"><spectrumDesc><spectrumSettings><spectrumInstrument msLevel=\"2\"/></spectrumSettings>\n"
            "<precursorList count=\"1\"><precursor>\n<cvParam name=\"" + std::string(name) + "\" value=\"300.5\"/>\n"
            "</precursor></precursorList></spectrumDesc>\n"
            "<mzArrayBinary><data length=\"1\">AAAA</data></mzArrayBinary></spectrum>\n",
            XmlKind::mzData);
        EXPECT_DOUBLE_EQ(h.precursorMz, 300.5);
        EXPECT_DOUBLE_EQ(h.retentionTime, 2.0);  // none given: the scan number
        EXPECT_EQ(h.peaksCount, 1);
    }
}
