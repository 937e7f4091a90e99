/*
 * Checks how an mzXML or mzData run is opened, how the position of its index is found and how the
 * table of scan offsets is built. Most cases write a small text to a scratch directory, open it
 * and compare the offsets found with where the tags stand in that text. The usual path is openRun,
 * readIndexOffset, then readScanOffsets, which takes the table from the index if that holds up and
 * otherwise scans the file. scanForOffsets, the scan alone, is the yardstick for indexed tables.
 * One case shrinks the read window to show that results do not depend on it.
 */
#include "xmlrun/XmlRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "xmlrun/XmlPeaks.h"
#include "xmlrun/XmlScanHeader.h"

using xmlfixture::MzXmlLayout;
using xmlfixture::Style;

namespace {

// The entries are copied out, so the result does not depend on how long the table lives, and a
// table fresh from scanForOffsets can be passed in directly.
std::vector<ScanOffsetEntry> entriesOf(const ScanOffsetTable& t) { return t.entries; }

// Order counts: entry i of one list must have the number and offset of entry i of the other. The
// size check comes first because the loop runs to a.size() and indexes b with the same i.
bool sameEntries(const std::vector<ScanOffsetEntry>& a, const std::vector<ScanOffsetEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].scanNumber != b[i].scanNumber || a[i].offset != b[i].offset) return false;
    return true;
}

// The index offset has to be read first, as it is an input of readScanOffsets. When it is -1 the
// table comes from a scan instead. last receives the highest scan number in the table, which need
// not be the number of the scan that stands last in the file.
std::unique_ptr<ScanOffsetTable> tableOf(XmlInput& run, std::int32_t& last) {
    return readScanOffsets(run, readIndexOffset(run), last);
}

std::string repeatLine(const std::string& line, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += line;
    return s;
}

}  // namespace

TEST(XmlRunOpen, TellsKindFromRootTag) {
    struct Row {
        const char* name;
        std::string content;
        bool opens;
        XmlKind kind;
    };
    // 3000 bytes fill two line pieces of 1022 and 956 bytes of a third, so the root tag that
    // follows lies whole inside the third piece.
    const std::string longLine(3000, 'x');
    // The search for the root tag gives up after a number of counted lines: with 5001 of them
    // before the tag the run opens, with 5002 it does not. Bare newlines do not use up that
    // allowance, so 10000 of them do no harm. In the cut case 1019 filler bytes leave room for
    // just "<ms" in the first piece. The kind in rows that do not open is a filler and is not
    // compared.
    std::vector<Row> rows = {
        {"mzxml", "<?xml version=\"1.0\"?>\n<mzXML>\n  <msRun scanCount=\"0\">\n", true, XmlKind::mzXML},
        {"mzdata", "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\">\n", true, XmlKind::mzData},
        {"both on one line counts as mzXML", "<mzData><msRun>\n", true, XmlKind::mzXML},
        {"neither", "<?xml version=\"1.0\"?>\n<mzML>\n<run>\n", false, XmlKind::mzXML},
        {"empty", "", false, XmlKind::mzXML},
        {"5001 counted lines then the root", repeatLine("ab\n", 5001) + "<msRun>\n", true, XmlKind::mzXML},
        {"5002 counted lines then the root", repeatLine("ab\n", 5002) + "<msRun>\n", false, XmlKind::mzXML},
        {"10000 bare newlines then the root", repeatLine("\n", 10000) + "<msRun>\n", true, XmlKind::mzXML},
        // The root tag cut by the 1022-byte line pieces is still found.
        {"root tag across a line piece", std::string(1019, 'y') + "<msRun scanCount=\"1\">\n", true, XmlKind::mzXML},
        {"root tag after a long line", longLine + "<mzData>\n", true, XmlKind::mzData},
    };
    ScratchDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name ends in .mzXML for the mzData rows too, so the kind can come only from the
        // content.
        RunPtr run = openRun(dir.file("f.mzXML", row.content));
        // A mismatch ends the whole test here, so the rows after it are not tried.
        ASSERT_EQ(run != nullptr, row.opens);
        if (run) {
            EXPECT_EQ(run->kind, row.kind);
        }
    }
}

// A path that cannot be opened as a file gives a null pointer. Callers may also pass an empty or a
// null path and get the same answer.
TEST(XmlRunOpen, RefusesDirectoriesAndMissingPaths) {
    ScratchDir dir;
    EXPECT_EQ(openXmlRun(dir.dir.c_str()), nullptr);
    EXPECT_EQ(openXmlRun(dir.path("missing.mzXML").c_str()), nullptr);
    EXPECT_EQ(openXmlRun(""), nullptr);
    EXPECT_EQ(openXmlRun(nullptr), nullptr);
}

TEST(XmlRunIndexOffset, TagMustBeginWithin119BytesOfTheEnd) {
    ScratchDir dir;
    const std::string head = "<mzXML>\n<msRun>\n</msRun>\n";
    const std::string index = "<index name=\"scan\">\n</index>\n";
    // The index follows the head directly, so the size of the head is the offset of the index tag:
    // 8 + 8 + 9 = 25 bytes.
    const std::int64_t at = std::int64_t(head.size());
    const std::string tag = "<indexOffset>" + std::to_string(at) + "</indexOffset>";
    // The tag begins exactly `gap` bytes before the end of the file.
    auto fileWithGap = [&](std::size_t gap) {
        // Blanks pad the tag to the wanted distance. The tag is 13 + 2 + 14 = 29 bytes long, so a
        // gap of 119 takes 90 blanks. A gap below 29 would make the unsigned subtraction wrap.
        std::string tail = tag + std::string(gap - tag.size(), ' ');
        return dir.file("f.mzXML", head + index + tail);
    };
    // This run is read before the second one is written, because both use the same file name.
    RunPtr near = openRun(fileWithGap(119));
    ASSERT_TRUE(near);
    EXPECT_EQ(readIndexOffset(*near), at);
    RunPtr far = openRun(fileWithGap(120));
    ASSERT_TRUE(far);
    EXPECT_EQ(readIndexOffset(*far), -1);
}

TEST(XmlRunIndexOffset, OffsetMustLeadToAnIndex) {
    ScratchDir dir;
    struct Row {
        const char* name;
        std::string offsetText;
    };
    // The index lies more than 512 bytes behind offset 3.
    const std::string head = "<mzXML>\n<msRun>\n<!--" + std::string(600, '-') + "-->\n</msRun>\n";
    // The head is 633 bytes long, so offset 3 falls 630 bytes short of the index. Sixty digits do
    // not fit a 64-bit number. In all rows the index itself is sound and stands in the file; only
    // the number that should lead to it is bad, and the answer must be -1 rather than a guess.
    std::vector<Row> rows = {
        {"no index there", "3"},
        {"past the end", "99999999"},
        {"negative", "-5"},
        {"not a number", "abc"},
        {"far too many digits", std::string(60, '7')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunPtr run = openRun(dir.file("f.mzXML", head + "<index name=\"scan\">\n</index>\n<indexOffset>" +
                                                     row.offsetText + "</indexOffset>\n</mzXML>\n"));
        ASSERT_TRUE(run);
        EXPECT_EQ(readIndexOffset(*run), -1);
    }
    // An mzData run also answers -1, the same value as a missing index, so callers need no
    // separate case for that format.
    RunPtr mzdata = openRun(dir.file("f.mzData", xmlfixture::mzData(sampleScans())));
    ASSERT_TRUE(mzdata);
    EXPECT_EQ(readIndexOffset(*mzdata), -1);
}

TEST(XmlRunTable, IndexAndScanAgreeForEveryWriterLayout) {
    ScratchDir dir;
    for (Style style : {Style::msconvert, Style::fileconverter, Style::v21}) {
        SCOPED_TRACE(int(style));
        MzXmlLayout layout;
        layout.style = style;
        std::string text = xmlfixture::mzXml(sampleScans(1, 9), layout);
        RunPtr run = openRun(dir.file("f.mzXML", text));
        ASSERT_TRUE(run);
        std::int32_t last = 0;
        // The table is built from the index first and then by scanning the same open run, so the
        // scan must also work after other reads have moved about in the file.
        auto indexed = tableOf(*run, last);
        ASSERT_TRUE(indexed);
        EXPECT_TRUE(indexed->fromIndex);
        EXPECT_EQ(last, 9);
        auto scanned = scanForOffsets(*run);
        EXPECT_TRUE(sameEntries(entriesOf(*indexed), entriesOf(*scanned)));
        // Agreement alone could hide an error shared by both ways, so the offsets are checked
        // against the text as well. An offset must point at the '<' itself; the 11 bytes compared
        // are the tag up to the first quote of num.
        for (const ScanOffsetEntry& e : indexed->entries)
            EXPECT_EQ(text.compare(std::size_t(e.offset), 11, "<scan num=\""), 0);
    }
}

TEST(XmlRunTable, GapsHaveNoEntry) {
    ScratchDir dir;
    std::vector<xmlfixture::Scan> scans = sampleScans(1, 3);
    // The scans are now numbered 1, 2 and 5, which leaves 3 and 4 as a gap.
    scans[2].num = 5;
    // A gap must look the same whether the table comes from the index or from a scan.
    for (bool index : {true, false}) {
        SCOPED_TRACE(index);
        MzXmlLayout layout;
        layout.index = index;
        RunPtr run = openRun(dir.file("f.mzXML", xmlfixture::mzXml(scans, layout)));
        ASSERT_TRUE(run);
        std::int32_t last = 0;
        auto table = tableOf(*run, last);
        EXPECT_EQ(table->fromIndex, index);
        EXPECT_EQ(last, 5);
        EXPECT_GT(scanOffset(*table, 2), 0);
        EXPECT_EQ(scanOffset(*table, 3), -1);
        EXPECT_EQ(scanOffset(*table, 4), -1);
        EXPECT_GT(scanOffset(*table, 5), 0);
        // A number past the last scan gets the same -1 as a number inside a gap.
        EXPECT_EQ(scanOffset(*table, 6), -1);
    }
}

// Indexes that cannot be trusted are replaced by a scan of the file, without
// a message; the scan finds the same scans.
TEST(XmlRunTable, UntrustedIndexIsReplacedByAScan) {
    ScratchDir dir;
    const std::string good = xmlfixture::mzXml(sampleScans(1, 6));
    RunPtr goodRun = openRun(dir.file("good.mzXML", good));
    // The reference comes from the unchanged text. The edits below touch only the index, which
    // stands behind the scans, so the scan offsets stay valid for the changed files.
    auto reference = scanForOffsets(*goodRun);
    // Swaps the text between the entry's start tag and the next '<', leaving the rest alone. It
    // counts on the id being present in the index.
    auto replaceOffset = [&](const std::string& text, std::int32_t id, const std::string& with) {
        std::string key = "<offset id=\"" + std::to_string(id) + "\">";
        std::size_t at = text.find(key) + key.size();
        std::size_t end = text.find('<', at);
        return text.substr(0, at) + with + text.substr(end);
    };
    // Six bytes further on is the 'n' of num, which gives an offset inside a real scan tag.
    const std::int64_t firstScan = std::int64_t(good.find("<scan num=\"1\""));
    struct Row {
        const char* name;
        std::string text;
    };
    // The wrong entry stands at the start, in the middle or at the end of the index. A check of
    // the first and last entries alone would let the third entry, one byte early, slip through.
    std::vector<Row> rows = {
        {"first entry into the middle of a tag", replaceOffset(good, 1, std::to_string(firstScan + 6))},
        {"middle entry one byte early", replaceOffset(good, 3, std::to_string(good.find("<scan num=\"3\"") - 1))},
        {"last entry past the end", replaceOffset(good, 6, "999999999")},
        {"an entry past the end", replaceOffset(good, 2, std::to_string(good.size() + 10))},
        {"entries with no offsets", replaceOffset(replaceOffset(good, 1, ""), 2, "")},
    };
    // An index from which no entry can be read at all.
    std::string noEntries = good;
    // The new text has the same 12 bytes as the old, so nothing moves and the index offset still
    // leads to the index. Each turn removes one match, which is what ends the loop.
    for (std::size_t p; (p = noEntries.find("<offset id=\"")) != std::string::npos;) noEntries.replace(p, 12, "<offset ix=\"");
    rows.push_back({"no readable entry", noEntries});
    // Cuts out all entries but keeps the index tags, so the index is found and turns out to be
    // empty.
    std::size_t indexStart = good.find("<offset"), indexEnd = good.find("</index>");
    rows.push_back({"no entry at all", good.substr(0, indexStart) + good.substr(indexEnd)});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunPtr run = openRun(dir.file("f.mzXML", row.text));
        ASSERT_TRUE(run);
        std::int32_t last = 0;
        // Both captures are ended before the ASSERT on the table. Otherwise a failure there would
        // leave the test with output still being captured.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto table = tableOf(*run, last);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(table);
        EXPECT_EQ(last, 6);
        EXPECT_FALSE(table->fromIndex);
        EXPECT_TRUE(sameEntries(entriesOf(*table), entriesOf(*reference)));
    }
}

TEST(XmlRunTable, SpacedIndexLinesAreRead) {
    ScratchDir dir;
    std::string text =
        "<mzXML>\n<msRun>\n<scan num=\"1\" msLevel=\"1\" peaksCount=\"0\"></scan>\n"
        "<scan num=\"2\" msLevel=\"2\" peaksCount=\"0\"></scan>\n</msRun>\n";
    std::int64_t s1 = std::int64_t(text.find("<scan num=\"1\"")), s2 = std::int64_t(text.find("<scan num=\"2\""));
    // Taken before the index is appended, so it is the offset at which the index tag will begin.
    std::int64_t at = std::int64_t(text.size());
    // Blanks stand around '=', before '>' and around the offset numbers, and the second id is in
    // single quotes. If any of these stopped the index from being read, a scan would step in and
    // fromIndex would be false.
    text += "<index name = \"scan\" >\n<offset id = \"1\" >" + std::to_string(s1) + "</offset>\n<offset id = '2' > " +
            std::to_string(s2) + " </offset>\n</index>\n<indexOffset>" + std::to_string(at) + "</indexOffset>\n</mzXML>\n";
    RunPtr run = openRun(dir.file("f.mzXML", text));
    std::int32_t last = 0;
    auto table = tableOf(*run, last);
    EXPECT_TRUE(table->fromIndex);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(scanOffset(*table, 1), s1);
    EXPECT_EQ(scanOffset(*table, 2), s2);
}

TEST(XmlRunScan, StartTagCutByTheWindowIsFoundOnce) {
    ScratchDir dir;
    // cut is how many bytes of the scan tag lie before the window's end: 1 leaves only the '<', 5
    // leaves "<scan", 12 leaves the tag up to the digit 7.
    for (std::size_t cut : {1u, 3u, 5u, 6u, 12u}) {
        SCOPED_TRACE(cut);
        std::string text = "<mzXML>\n<msRun>\n";
        text += std::string(kWindowBytes - cut - text.size(), 'A');  // base64-like text without tags
        std::int64_t at = std::int64_t(text.size());
        text += "<scan num=\"7\" msLevel=\"2\" peaksCount=\"0\"></scan>\n<scan num=\"8\" msLevel=\"2\"></scan>\n";
        text += "</msRun>\n</mzXML>\n";
        RunPtr run = openRun(dir.file("f.mzXML", text));
        std::int32_t last = 0;
        auto table = tableOf(*run, last);
        // Two entries, not three: the tag must not be missed at the end of one window, nor be
        // counted again at the start of the next.
        ASSERT_EQ(table->entries.size(), 2u);
        EXPECT_EQ(table->entries[0].scanNumber, 7);
        EXPECT_EQ(table->entries[0].offset, at);
        EXPECT_EQ(last, 8);
    }
}

TEST(XmlRunScan, ScanNumbersOfAnySizeAndOrder) {
    ScratchDir dir;
    auto tag = [](const std::string& num) { return "<scan num=\"" + num + "\" msLevel=\"2\"></scan>\n"; };
    // Numbers come out of order, and 5 and 6 stand behind 2000000000. scanOrigin begins like a
    // scan tag but is another element, so 9 stays out. Scan 6 has a line break after the element
    // name and its num as the second attribute. Scan 11 is inside a closed comment and is passed
    // over.
    std::string text = "<mzXML>\n<msRun>\n" + tag("3") + tag("7999") + tag("2000000000") + tag("-4") + tag("0") +
                       tag("x") + tag("5") + tag("8000") + "<scanOrigin num=\"9\"/>\n<scan\n   msLevel=\"1\" num='6'>\n" +
                       "<!-- <scan num=\"11\"> -->\n</msRun>\n</mzXML>\n";
    RunPtr run = openRun(dir.file("f.mzXML", text));
    std::int32_t last = 0;
    auto table = tableOf(*run, last);
    std::vector<std::int32_t> numbers;
    for (const ScanOffsetEntry& e : table->entries) numbers.push_back(e.scanNumber);
    // Ascending, with non-positive and non-numeric numbers passed over; the
    // table holds no entry per missing number however large the numbers.
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 5, 6, 7999, 8000, 2000000000}));
    EXPECT_EQ(last, 2000000000);
    EXPECT_LT(table->entries.capacity(), 100u);
}

TEST(XmlRunScan, MzDataIsAlwaysScanned) {
    ScratchDir dir;
    std::string text = xmlfixture::mzData(sampleScans(1, 5));
    RunPtr run = openRun(dir.file("f.mzData", text));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->kind, XmlKind::mzData);
    std::int32_t last = 0;
    auto table = tableOf(*run, last);
    EXPECT_FALSE(table->fromIndex);
    ASSERT_EQ(table->entries.size(), 5u);
    EXPECT_EQ(last, 5);
    // The 14 bytes compared run from the '<' to the first quote of id, so an offset must point at
    // the start of the spectrum tag.
    for (const ScanOffsetEntry& e : table->entries)
        EXPECT_EQ(text.compare(std::size_t(e.offset), 14, "<spectrum id=\""), 0);
}

TEST(XmlRunTable, ExampleRunIndexMatchesAScan) {
    RunPtr run = openRun(sourceFile("examples/bsa.mzXML"));
    ASSERT_TRUE(run);
    std::int32_t last = 0;
    auto indexed = tableOf(*run, last);
    EXPECT_TRUE(indexed->fromIndex);
    // The scan numbers reach 727 with only 255 entries, so this run also covers large gaps.
    EXPECT_EQ(indexed->entries.size(), 255u);
    EXPECT_EQ(last, 727);
    EXPECT_TRUE(sameEntries(entriesOf(*indexed), entriesOf(*scanForOffsets(*run))));
}

// Every boundary between two reads of the window falls somewhere in a tag, a
// pattern or a base64 text for one of these window sizes.
TEST(XmlRunWindow, WindowSizeDoesNotChangeWhatIsRead) {
    ScratchDir dir;
    // The files are all written before the first is opened, hence a name of its own for each.
    std::vector<std::string> files;
    for (Style style : {Style::msconvert, Style::fileconverter, Style::v21})
        for (bool index : {true, false}) {
            MzXmlLayout layout;
            layout.style = style;
            layout.index = index;
            // Compressed peaks come in with one of the three styles, so both kinds of peak data
            // pass through the small windows.
            layout.zlib = style == Style::msconvert;
            files.push_back(dir.file("w" + std::to_string(files.size()) + ".mzXML", xmlfixture::mzXml(sampleScans(1, 6), layout)));
        }
    files.push_back(dir.file("w.mzData", xmlfixture::mzData(sampleScans(1, 6))));
    for (const std::string& path : files) {
        RunPtr normal = openRun(path);
        ASSERT_TRUE(normal);
        std::int32_t last = 0;
        auto want = tableOf(*normal, last);
        for (std::size_t windowBytes : {std::size_t(1), std::size_t(7), std::size_t(37), std::size_t(100), std::size_t(1000)}) {
            SCOPED_TRACE(path + " window " + std::to_string(windowBytes));
            RunPtr small = openRun(path);
            // Set after opening and before the first table or header is read, so those reads on
            // this run go through the small window. A window of 1 byte puts a boundary between any
            // two bytes.
            small->windowBytes = windowBytes;
            std::int32_t smallLast = 0;
            auto got = tableOf(*small, smallLast);
            EXPECT_EQ(smallLast, last);
            EXPECT_EQ(got->fromIndex, want->fromIndex);
            // The loop below uses the offsets of one table on both runs, so it makes sense only if
            // the tables agree.
            ASSERT_TRUE(sameEntries(entriesOf(*got), entriesOf(*want)));
            for (const ScanOffsetEntry& e : want->entries) {
                XmlScanHeader a, b;
                readScanHeader(*normal, e.offset, a);
                readScanHeader(*small, e.offset, b);
                EXPECT_EQ(a.scanNumber, b.scanNumber);
                EXPECT_EQ(a.msLevel, b.msLevel);
                EXPECT_EQ(a.peaksCount, b.peaksCount);
                EXPECT_EQ(a.retentionTime, b.retentionTime);
                EXPECT_EQ(a.precursorMz, b.precursorMz);
                PeakArray pa, pb, pc;
                // The result of the call is compared too, not expected to be true, so a scan
                // without readable peaks must be reported alike by both runs.
                const bool read = readPeaks(*normal, e.offset, pa);
                EXPECT_EQ(readPeaks(*small, e.offset, pb), read);
                EXPECT_EQ(pa.pairs, pb.pairs);
                EXPECT_EQ(pa.values, pb.values);
                // And where the small window's header left off.
                EXPECT_EQ(readPeaks(*small, b, pc), read);
                EXPECT_EQ(pc.pairs, pa.pairs);
                EXPECT_EQ(pc.values, pa.values);
            }
        }
    }
}

TEST(XmlRunScan, UnclosedCommentHidesNothing) {
    ScratchDir dir;
    std::string text = "<mzXML>\n<msRun>\n<scan num=\"1\" msLevel=\"2\"></scan>\n<!-- never closed\n"
                       "<scan num=\"2\" msLevel=\"2\"></scan>\n</msRun>\n</mzXML>\n";
    RunPtr run = openRun(dir.file("c.mzXML", text));
    // Without a closing mark the comment's start is taken as plain text and scan 2 is still found,
    // while a scan inside a closed comment is left out.
    auto table = scanForOffsets(*run);
    ASSERT_EQ(table->entries.size(), 2u);
    EXPECT_EQ(table->entries[1].offset, std::int64_t(text.find("<scan num=\"2\"")));
}
