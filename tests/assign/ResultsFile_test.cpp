/*
 * Checks how PrecursorMatcher::readResultsFile turns the text of a QV results file into scans and
 * hits, what it prints, and what it logs when it refuses a file. Most tests build the text in
 * memory, and readContent writes it to a scratch file, runs the reader and keeps the printed text,
 * while a ReadOutcome holds the matcher and its log. Results are then judged against values
 * written out by hand, or through expectLikeReference against a second reader in the reference
 * namespace. The later tests lean on that second reader, since their input comes from seeded
 * random generators or long tables of number spellings.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "assign/ReferenceModel.h"
#include "assign/TestFiles.h"

namespace {

// Compares bit patterns instead of using ==, so a NaN matches an identical NaN and -0 differs from
// 0. The else branch needs a 4-byte type, because std::bit_cast does not compile between types of
// different size.
template <class T>
bool sameBits(T a, T b) {
    if constexpr (sizeof(T) == 8)
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    else
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The ASSERT_ lines guard the indexing below them: without them a shorter `got` would be read past
// its end. An ASSERT_ failure returns from this function only, so the calling test carries on
// afterwards.
void expectScans(const std::vector<reference::Scan>& want, const PrecursorMatcher& m) {
    std::vector<reference::Scan> got = reference::unload(m);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("scan " + std::to_string(i));
        EXPECT_EQ(got[i].scanNumber, want[i].scanNumber);
        EXPECT_EQ(got[i].label, want[i].label);
        EXPECT_TRUE(sameBits(got[i].retentionTime, want[i].retentionTime));
        ASSERT_EQ(got[i].hits.size(), want[i].hits.size());
        for (std::size_t k = 0; k < want[i].hits.size(); ++k) {
            SCOPED_TRACE("hit " + std::to_string(k));
            const reference::Hit& a = got[i].hits[k];
            const reference::Hit& b = want[i].hits[k];
            EXPECT_EQ(a.charge, b.charge);
            EXPECT_TRUE(sameBits(a.monoMass, b.monoMass));
            EXPECT_TRUE(sameBits(a.basePeakMz, b.basePeakMz));
            EXPECT_TRUE(sameBits(a.intensity, b.intensity));
            EXPECT_EQ(a.annotation, b.annotation);
            EXPECT_TRUE(sameBits(a.score, b.score));
        }
    }
}

struct ReadOutcome {
    PrecursorMatcher matcher;
    RunLog log;
    std::string printed;
    bool read = false;

    ReadOutcome() {
        // The log gets a stream of its own, so its lines stay apart from the standard output that
        // readContent captures. That is why a refused file can have one log message while
        // `printed` is empty.
        log.channel = std::tmpfile();
        matcher.log = &log;
    }
    ~ReadOutcome() { std::fclose(log.channel); }
};

// The scratch file must exist for as long as the read runs, and the captured text has to be
// fetched while `capture` is alive. The outcome is filled in place because ReadOutcome must not be
// copied.
void readContent(const std::string& content, ReadOutcome& out) {
    ScratchFile file(content);
    StdoutCapture capture;
    out.read = out.matcher.readResultsFile(file.c_str());
    out.printed = capture.text();
}

// Reads `content` with both readers and expects the same scans and messages.
void expectLikeReference(const std::string& content) {
    // Only the printed text and the scans are compared here. The return value and the log are left
    // to the tests that look at them directly.
    ReadOutcome out;
    readContent(content, out);
    reference::ReadResult want = reference::readText(content);
    EXPECT_EQ(out.printed, want.messages);
    expectScans(want.scans, out.matcher);
}

// The lines cover the layout a reader must put up with: CRLF and LF ends, blank lines, leading
// blanks, a blank after the '-' of the range, extra fields and a missing label. The line starting
// with Q gives a hit just as the P lines do.
TEST(ResultsFile, WellFormedFileGivesItsRecords) {
    const std::string text =
        "P\t1.0\t1\t1\t1\t1-2\t0\t_\t1\n"  // before the first scan line: dropped
        "S\t476\t31.0214\tBSA1.mzML\r\n"
        "P\t897.4758\t3\t66838.9\t300.1659\t300.1659-300.8345\t0.0000\t_\t0.9664\r\n"
        "\r\n"
        "\n"
        "Q\t973.4500\t2\t2916586.5\t487.7323\t487.7323- 489.2365\t7\tann\t0.9999\r\n"
        "S\t477\t31.0875\n"
        "   S 478 31.1 lab extra fields\n"
        "P\t-5\t-2\t0\t0\t-1--2\t0\tx\t-1e3";  // no final line end
    ReadOutcome out;
    readContent(text, out);
    EXPECT_EQ(out.printed, "");
    // The fields stand in the order of the reference structs, not of the file. The first P line
    // has mass, charge, intensity, then m/z, so "897.4758 3 66838.9 300.1659" becomes {3,
    // 897.4758, 300.1659, 66838.9f, ...}. The range and the number after it have no place here.
    const std::vector<reference::Scan> want = {
        {{{3, 897.4758, 300.1659, 66838.9f, "_", 0.9664}, {2, 973.4500, 487.7323, 2916586.5f, "ann", 0.9999}},
         476,
         "BSA1.mzML",
         31.0214f},
        {{}, 477, "", 31.0875f},
        {{{-2, -5, 0, 0, "x", -1000}}, 478, "lab", 31.1f},
    };
    expectScans(want, out.matcher);
    // Running the same text through the reference ties that reader to the hand-written values too,
    // which the comparison-only tests depend on.
    expectLikeReference(text);
}

// A file that can be read but holds no QV text stops the run with one error
// line of ours (no "Problem reading file.", which is for unreadable files);
// one with scans but no distributions only gets a warning.
TEST(ResultsFile, FilesThatHoldNoQvTextAreRefused) {
    struct Row {
        std::string text;
        std::string reason;
    };
    // The length 13 is passed because a string built from the bare literal would end at its first
    // NUL. It takes the 10 bytes of a valid scan line and three NULs, so this row shows that a
    // good scan line does not save a file with binary data.
    const Row rows[] = {
        {"", "it is empty"},
        {"\n\n  \r\n\t\n", "no scan (S) line"},
        {"P\t1\t1\t1\t1\t1-1\t1\ta\t1\n", "no scan (S) line"},
        {std::string("S\t1\t1.0\ta\n\0\0\0\0", 13), "binary data (NUL bytes)"},
        {std::string(3000, '\0'), "binary data (NUL bytes)"},
        {"  <?xml version=\"1.0\"?>\n<mzML>\n", "it is XML"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ReadOutcome out;
        readContent(row.text, out);
        EXPECT_FALSE(out.read);
        EXPECT_EQ(out.printed, "");
        EXPECT_TRUE(out.matcher.scans.empty());
        EXPECT_TRUE(out.log.failed);
        ASSERT_EQ(out.log.messages.size(), 1u);
        EXPECT_NE(out.log.messages[0].find(row.reason), std::string::npos) << out.log.messages[0];
    }
    // Two scans without a single hit are still a successful read: both are kept, and the log
    // counts one warning without being marked as failed.
    ReadOutcome out;
    readContent("S\t1\t1.0\ta\nS\t2\t2.0\tb\n", out);
    EXPECT_TRUE(out.read);
    EXPECT_FALSE(out.log.failed);
    EXPECT_EQ(out.log.warnings, 1);
    EXPECT_EQ(out.matcher.scans.size(), 2u);
}

// The QV file may be gzip-compressed whatever its name; damaged gzip data is
// a read failure, not a short file.
TEST(ResultsFile, GzipFilesAreReadByTheirFirstBytes) {
    const std::string text = "S\t1\t1.0\ta\nP\t1\t1\t1\t1\t1-1\t1\tx\t1\nS\t2\t2.0\tb\n";
    ScratchFile plainFile(text, "run.qv");
    const std::string plain = plainFile.c_str();
    // The upper-case ending differs from the usual ".gz", so a reader that looked for that exact
    // ending would miss this file.
    const std::string gz = (plainFile.folder / "run.QV.GZ").string();
    const std::string cutGz = (plainFile.folder / "cut.qv.gz").string();
    ASSERT_EQ(std::system(("gzip -c " + plain + " > " + gz).c_str()), 0);
    std::ifstream in(gz, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A gzip file ends with 8 bytes of checksum and length, so cutting 12 removes those and the
    // last 4 bytes before them. The unnamed stream is destroyed at the end of the statement, which
    // flushes and closes the file before it is read below.
    std::ofstream(cutGz, std::ios::binary) << packed.substr(0, packed.size() - 12);

    ReadOutcome a, b, cut;
    EXPECT_TRUE(a.matcher.readResultsFile(plain.c_str()));
    EXPECT_TRUE(b.matcher.readResultsFile(gz.c_str()));
    ASSERT_EQ(b.matcher.scans.size(), 2u);
    EXPECT_EQ(b.matcher.scans[0].hits.size(), 1u);
    EXPECT_EQ(b.matcher.scans[1].label, "b");
    {
        StdoutCapture capture;
        EXPECT_FALSE(cut.matcher.readResultsFile(cutGz.c_str()));
        EXPECT_EQ(capture.text(), "Problem reading file.\n");
    }
    // Text unpacked before the damage was met must not remain as scans, or a damaged file would
    // pass for a short one.
    EXPECT_TRUE(cut.matcher.scans.empty());
    ASSERT_EQ(cut.log.messages.size(), 1u);
    EXPECT_NE(cut.log.messages[0].find("gzip"), std::string::npos);
}

TEST(ResultsFile, MalformedLinesAreSkippedAndCounted) {
    struct Row {
        const char* line;
        bool skipped;
    };
    // In the accepted rows, a scan needs no label, its number may follow the S directly, and
    // numbers that overflow or underflow, nan, inf and hex are not malformed. What such values are
    // stored as is settled by the comparison with the reference.
    const Row rows[] = {
        {"S", true},
        {"S\t12", true},
        {"S\t12abc\t1.0\tx", true},
        {"S\t12\tfast\tx", true},
        {"S\t12\t1.0", false},
        {"S12 1.0 x", false},
        {"P\t1.0\t2\t3.0\t4.0\t5.0-6.0\t7.0\tann", true},       // no score
        {"P\t1.0\t2.5\t3.0\t4.0\t5.0-6.0\t7.0\tann\t1", true},  // decimal charge
        {"P\t1.0\t2\t3.0\t4.0\t5.0 -6.0\t7.0\tann\t1", true},   // blank before '-'
        {"P\t1.0\t2\t3.0\t4.0\t5.0\t7.0\tann\t1\t2", true},     // no range
        {"P\t1.0\t2\t3.0\t4.0\t5.0-6.0x\t7.0\tann\t1", true},
        {"P\tmass\t2\t3.0\t4.0\t5.0-6.0\t7.0\tann\t1", true},
        {"#comment", true},
        {"P 1e999 99999999999 1e39 nan 0x10-inf -1e-400 a 1 more", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string text = std::string("S\t1\t1.0\tfirst\n") + row.line + "\n";
        ReadOutcome out;
        readContent(text, out);
        EXPECT_EQ(out.printed, row.skipped ? "Skipped malformed line 2 of the QV results file.\n" : "");
        expectLikeReference(text);
    }
}

// The range and the column after it are only checked, never kept: every
// spelling must be accepted or refused exactly as a full read would.
TEST(ResultsFile, CheckedOnlyNumbersAcceptWhatReadsAsAWholeNumber) {
    struct Row {
        const char* number;
        bool good;
    };
    // A spelling is good when the whole of it reads as one number. "1e" is bad because the number
    // ends after "1" and leaves "e", and "0x1p" likewise leaves "p"; "1e999" is good although its
    // value overflows.
    const Row rows[] = {
        {"5", true},       {"-5", true},       {"+5", true},        {"5.", true},         {".5", true},
        {"-.5", true},     {"+5.25", true},    {"0", true},         {"-0.", true},        {"1e5", true},
        {"1E-5", true},    {"0x1p3", true},    {"0X1.8", true},     {"inf", true},        {"-nan", true},
        {"infinity", true}, {"1e999", true},   {"1e-999", true},
        {"123456789012345678901234567890123", true},
        {"0.12345678901234567890123456789012345", true},
        {"9007199254740993", true},            {"18446744073709551617.5", true},
        {".", false},      {"+", false},       {"-", false},        {"+.", false},        {"-.", false},
        {"1.2.3", false},  {"--1", false},     {"+-1", false},      {"5x", false},        {"1e", false},
        {"1e+", false},    {"0x", false},      {"0x1p", false},      {"in", false},        {"5,0", false},
        {"1..", false},    {"12345678901234567890123x", false},
    };
    for (const Row& row : rows) {
        // The spelling is tried as the low end of the range (0), its high end (1) and the column
        // after it (2). For "5x" this gives "5x-6.0", "5.0-5x" and a plain range followed by "5x".
        for (int where = 0; where < 3; ++where) {
            std::string n = row.number;
            std::string range = where == 0 ? n + "-6.0" : where == 1 ? "5.0-" + n : "5.0-6.0";
            std::string after = where == 2 ? n : "7.0";
            std::string text = "S\t1\t1.0\tfirst\nP\t1.0\t2\t3.0\t4.0\t" + range + "\t" + after + "\tann\t1\n";
            SCOPED_TRACE(text);
            ReadOutcome out;
            readContent(text, out);
            // As the low value, a number must end at the '-' (so "1e" reads
            // "1e-6" and then stops at ".0"): the reference decides there.
            expectLikeReference(text);
            if (where != 0) {
                EXPECT_EQ(out.printed.empty(), row.good);
            }
        }
    }
}

TEST(ResultsFile, NumbersReadAsTheCLibraryReadsThem) {
    // Plain decimals at the edges of exact double and float rounding, and
    // spellings only the general rules read.
    const char* numbers[] = {
        "9007199254740992",       "9007199254740993",       "900719925474099.3",   "1234567890123456789",
        "12345678901234567890",   "0.0000000000000000000001", "0.00000000000000000000001", "16777216",
        "16777217",               "16777219",               "1.0000000596046448",  "1.0000001788139343",
        "1.0000001788139344",     "3.4028235e38",           "3.4028236e38",        "1e-46",
        "-0",                     "-0.0",                   "+.5",                 "5.",
        "0000000000000000000000001.5", "2916586.5",          "0x1p-2",              "infinity",
        "-nan",                   "4.9e-324",               "2.2250738585072011e-308",
    };
    for (const char* n : numbers) {
        SCOPED_TRACE(n);
        std::string x = n;
        // The spelling goes into every number column except the scan number and the charge, so
        // float fields, double fields and the columns that are only checked all meet it.
        std::string text = concat({"S\t1\t", x, "\tl\nP\t", x, "\t2\t", x, "\t", x, "\t", x, "-", x, "\t", x, "\ta\t", x, "\n"});
        expectLikeReference(text);
    }
    // The fixed seed makes each run try the same numbers.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string digits;
        // Lengths around the exact ranges of floats (2^24) and doubles (2^53) often.
        const int edges[] = {7, 8, 8, 9, 15, 16, 16, 17};
        int length = rng() % 2 ? 1 + int(rng() % 26) : edges[rng() % std::size(edges)];
        for (int k = 0; k < length; ++k) digits += char('0' + rng() % 10);
        std::size_t point = rng() % (digits.size() + 1);
        // `point` can be 0 or the full length, so forms such as ".123" and "123." turn up as well;
        // about a third of the numbers are negative.
        digits = concat({rng() % 3 == 0 ? "-" : "", digits.substr(0, point), ".", digits.substr(point)});
        std::string text =
            concat({"S\t1\t", digits, "\nP\t", digits, "\t1\t", digits, "\t", digits, "\t", digits, "-1\t0\ta\t", digits, "\n"});
        SCOPED_TRACE(digits);
        expectLikeReference(text);
        // One failing number is enough to work from, and stopping here keeps thousands of similar
        // failures out of the output.
        if (HasFailure()) break;
    }
    // Digit runs of every length up to 20, ended by the bytes next to the
    // digits, by high bytes and by the starts of other spellings.
    const char* stops[] = {"", "/", ":", "\xfa", "\xff", "\x80", "e", ".", "-"};
    for (int length = 1; length <= 20; ++length) {
        for (const char* stop : stops) {
            std::string digits;
            // Gives 1, 8, 6, 4, ... and runs through all nine nonzero digits before repeating, so
            // a lost or swapped digit changes the value. With length 4, the point in the middle
            // and the stop "e", the text is "18.64e".
            for (int k = 0; k < length; ++k) digits += char('1' + (k * 7) % 9);
            for (std::size_t point : {std::size_t(0), std::size_t(length) / 2, std::size_t(length)}) {
                std::string x = concat({digits.substr(0, point), ".", digits.substr(point), stop});
                std::string text = concat({"S\t1\t", x, "\nP\t", x, "\t1\t", x, "\t", x, "\t", x, "-", x, "\t", x,
                                           "\ta\t", x, "\n"});
                SCOPED_TRACE(x);
                expectLikeReference(text);
            }
        }
    }
}

// Lines as a finder writes them, read by the one-pass reading of plain
// decimals: two million fields of every digit count around its limits
// (eight before the point, seven after), against the C library.
TEST(ResultsFile, PlainLinesReadAsTheCLibraryReadsThem) {
    std::mt19937_64 rng(14);
    auto number = [&rng] {
        std::string x;
        // Up to ten digits before the point and eight after it, so both limits are passed now and
        // then. A `fraction` of -1 means no point at all, and 0 leaves a bare point at the end, as
        // in "12.".
        const int whole = 1 + int(rng() % 10), fraction = int(rng() % 10) - 1;
        // A longer number starts with a nonzero digit in at least three of four cases; the others
        // may have leading zeros, which use up digit places without adding to the value.
        for (int k = 0; k < whole; ++k) x += char('0' + (k == 0 && whole > 1 && rng() % 4 ? 1 + rng() % 9 : rng() % 10));
        if (fraction >= 0) x += '.';
        for (int k = 0; k < fraction; ++k) x += char('0' + rng() % 10);
        return x;
    };
    const char* separators[] = {"\t", "\t", "\t", " ", "\t ", "  "};
    std::string text = "S\t1\t1.5\tlabel\n";
    for (int line = 0; line < 250000; ++line) {
        auto sep = [&] { return separators[rng() % std::size(separators)]; };
        // Each line has seven decimals and a charge, eight number fields, which over 250000 lines
        // makes the two million. The annotation "a-b" holds a '-' that must not be taken for the
        // one in the range.
        text += concat({"P", sep(), number(), sep(), std::to_string(rng() % 12), sep(), number(), sep(), number(), sep(),
                        number(), "-", number(), sep(), number(), sep(), rng() % 8 ? "_" : "a-b", sep(), number(),
                        rng() % 9 ? "" : "\textra", rng() % 7 ? "\n" : "\r\n"});
        // Starts a new scan every 5000 lines, so a mismatch is traced to a scan and a hit within
        // it rather than to one endless list.
        if (line % 5000 == 0) text += concat({"S\t", std::to_string(line), "\t", number(), "\n"});
    }
    expectLikeReference(text);
}

TEST(ResultsFile, AtMostTenMalformedLinesAreNamed) {
    std::string text = "S\t1\t1.0\n";
    for (int i = 0; i < 13; ++i) text += "junk\n";
    ReadOutcome out;
    readContent(text, out);
    std::string want;
    for (int n = 2; n <= 11; ++n) want += "Skipped malformed line " + std::to_string(n) + " of the QV results file.\n";
    want += "Skipped 3 more malformed lines of the QV results file.\n";
    EXPECT_EQ(out.printed, want);
    ASSERT_EQ(out.matcher.scans.size(), 1u);
}

// Label and annotation keep their first 255 characters. The score of 2.5 shows that the rest of
// the long annotation is passed over and not taken for the next column.
TEST(ResultsFile, LongTokensAreCut) {
    std::string label(300, 'L'), annotation(1000, 'a');
    std::string text = "S\t1\t1.0\t" + label + "\nP\t1\t1\t1\t1\t1-1\t1\t" + annotation + "\t2.5\n";
    ReadOutcome out;
    readContent(text, out);
    ASSERT_EQ(out.matcher.scans.size(), 1u);
    EXPECT_EQ(out.matcher.scans[0].label, std::string(255, 'L'));
    ASSERT_EQ(out.matcher.scans[0].hits.size(), 1u);
    EXPECT_EQ(out.matcher.annotationOf(out.matcher.scans[0].hits[0]), std::string(255, 'a'));
    EXPECT_EQ(out.matcher.scans[0].hits[0].score, 2.5);
}

TEST(ResultsFile, LinesLongerThanTheBufferAreReadInBoundedMemory) {
    // Over 4 MiB: a long annotation before the score, and a line of one huge field.
    std::string text = "S\t1\t1.0\tx\nP\t1\t1\t1\t1\t1-1\t1\t" + std::string(5 << 20, 'a') + "\t2.5\textra\n";
    // This line of digits is malformed, so the comparison also covers the line number in its
    // message. The scan after it shows that reading picks up again at the right place.
    text += std::string(5 << 20, '7') + "\n";
    text += "S\t2\t2.0\t" + std::string(5 << 20, 'b') + "\n";
    expectLikeReference(text);
}

// The last line of a file longer than the read buffer, with no line end:
// the bytes left behind it in the buffer by earlier reads are digits, and
// must not be read as more of its last number.
TEST(ResultsFile, LastNumberEndsWithTheFileAfterManyBuffers) {
    // The score column of each full line ends in digits, so bytes left over from earlier lines
    // could extend the final number.
    const std::string line = "P\t1000.1234\t2\t5555.5\t501.0690\t501.0690-502.5740\t0.0000\t_\t0.9947\n";
    for (std::size_t shift : {0u, 3u, 9u}) {  // different places of the end in the buffer
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::string file = "S\t1\t1.0\tx" + std::string(shift, 'y') + "\n";
        while (file.size() < (9u << 20)) file += line;
        // The last score, 0.5, differs from the 0.9947 of the lines before it, so both a number
        // with leftover digits added and a lost last line would be noticed.
        file += "P\t1000.1234\t2\t5555.5\t501.0690\t501.0690-502.5740\t0.0000\t_\t0.5";
        ReadOutcome out;
        readContent(file, out);
        ASSERT_EQ(out.matcher.scans.size(), 1u);
        ASSERT_FALSE(out.matcher.scans[0].hits.empty());
        EXPECT_EQ(out.matcher.scans[0].hits.back().score, 0.5);
    }
}

TEST(ResultsFile, UnreadableFileIsReported) {
    std::filesystem::path folder = std::filesystem::temp_directory_path();
    // The two paths fail at different points: the first cannot be opened, whereas on Linux a
    // folder can be opened and only reading from it fails.
    for (std::string path : {std::string("/nonexistent/tarvex/none.qv"), folder.string()}) {
        SCOPED_TRACE(path);
        ReadOutcome out;
        // Leaves three scans in the matcher, so the check below proves that a failed read clears
        // old results instead of leaving them to be mistaken for new ones.
        out.matcher.scans.resize(3);
        {
            StdoutCapture capture;
            EXPECT_FALSE(out.matcher.readResultsFile(path.c_str()));
            out.printed = capture.text();
        }
        EXPECT_EQ(out.printed, "Problem reading file.\n");
        EXPECT_TRUE(out.matcher.scans.empty());
        EXPECT_TRUE(out.log.failed);
        ASSERT_EQ(out.log.messages.size(), 1u);
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix. The reason after the colon is left open, because it differs between the two
        // paths.
        EXPECT_EQ(out.log.messages[0].rfind("Error! Cannot read the QV file " + path + ": ", 0), 0u);
    }
}

TEST(ResultsFile, SecondReadReplacesTheFirst) {
    ScratchFile a("S\t1\t1.0\ta\nP\t1\t1\t1\t1\t1-1\t1\tx\t1\nS\t2\t2.0\tb\n");
    ScratchFile b("S\t9\t9.0\tc\nP\t2\t2\t2\t2\t2-2\t2\ty\t2\n");
    PrecursorMatcher m;
    m.readResultsFile(a.c_str());
    m.readResultsFile(b.c_str());
    // Only scan 9 may be left; if the second read had appended, there would be three scans.
    expectScans({{{{2, 2, 2, 2, "y", 2}}, 9, "c", 9.0f}}, m);
}

// Random files, mostly well formed, with numbers in every spelling the C
// library reads, separators of every kind, and broken or garbage lines.
std::string randomNumber(std::mt19937_64& rng, bool integer) {
    static const char* odd[] = {"inf", "-inf", "nan", "NaN", "1e999", "-1e999", "1e-400", "0x1.8p3",
                                "+7", "-0", ".5", "5.", "1e+2", "00012", "4294967296", "-99999999999",
                                "123456789012345678901234567890", "0.000000000000000000000000001234567"};
    std::uniform_int_distribution<int> pick(0, 9);
    if (!integer && pick(rng) == 0) return odd[rng() % std::size(odd)];
    if (integer) return std::to_string(int(rng() % 2001) - 1000);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", int(rng() % 8), double(rng() % 100000000) / 997.0 - 50000.0);
    if (pick(rng) == 1) std::snprintf(text, sizeof text, "%.*e", int(rng() % 17), double(rng() % 1000000) / 7.0);
    return text;
}

// Of 20 kinds, 3 give scan lines, 12 give hit-like lines, 2 give blank lines and 3 give random
// bytes. There may be no lines at all, so the empty file is covered too.
std::string randomFile(std::mt19937_64& rng) {
    static const char* separators[] = {"\t", " ", "\t\t", " \t ", "\v", "\f", "\r"};
    auto sep = [&] { return std::string(separators[rng() % std::size(separators)]); };
    std::string text;
    int lines = int(rng() % 60);
    for (int n = 0; n < lines; ++n) {
        int kind = int(rng() % 20);
        if (kind < 3) {
            text += "S" + sep() + randomNumber(rng, true) + sep() + randomNumber(rng, false);
            if (rng() % 4) text += sep() + std::string(1 + rng() % 5, char('a' + rng() % 26));
        } else if (kind < 15) {
            // Four of the seven letters are P; the others put different first characters on lines
            // that otherwise have the full set of columns.
            text += std::string(1, "PPPPX1#"[rng() % 7]) + sep() + randomNumber(rng, false) + sep() +
                    randomNumber(rng, true) + sep() + randomNumber(rng, false) + sep() + randomNumber(rng, false) +
                    sep() + randomNumber(rng, false) + "-" + (rng() % 8 ? "" : sep()) + randomNumber(rng, false) +
                    sep() + randomNumber(rng, false) + sep() + (rng() % 3 ? "_" : "ann") + sep() +
                    randomNumber(rng, false);
            if (rng() % 5 == 0) text += sep() + "extra";
        } else if (kind < 17) {
            text += std::string(rng() % 3, ' ');
        } else {
            int n2 = int(rng() % 30);
            for (int i = 0; i < n2; ++i) {
                // A line feed would split the garbage in two, so it is replaced; any other byte
                // value, NUL included, may occur.
                char c = char(rng() % 256);
                text += c == '\n' ? 'x' : c;
            }
        }
        // Cuts the last one to five bytes, as erase removes everything from that position on. The
        // min keeps the position from going below 0 in a short text. After a very short line the
        // cut can reach the previous line end, which joins two lines.
        if (rng() % 30 == 0 && !text.empty()) text.erase(text.size() - 1 - rng() % std::min<std::size_t>(text.size(), 5));
        text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    // Removes the final line feed in about a quarter of the files; where the last line ended in
    // "\r\n", a lone "\r" is left.
    if (rng() % 4 == 0 && !text.empty()) text.pop_back();
    return text;
}

TEST(ResultsFile, RandomFilesReadLikeTheReference) {
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A new generator for each seed makes its file independent of the ones before, so a
        // failing seed named in the trace can be run on its own.
        std::mt19937_64 rng(seed);
        expectLikeReference(randomFile(rng));
        if (HasFailure()) break;
    }
}

}  // namespace
