// The text reader (.ms1, .ms2, .zs, .uzs) through the reader front.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QuietLog.h"
#include "base/RunLog.h"
#include "front/SpectrumFileReader.h"
#include "flat/TextFormat.h"
#include "spectra/TestFiles.h"

namespace {

struct Parsed {
    std::vector<ScanSpectrum> spectra;
    std::vector<std::string> header;  // the non-empty slots, in slot order
    int headerCount = 0;
    std::string out;  // standard output while reading
    bool lastCleared = false;
    ReadResult last = ReadResult::end;  // of the read that ended the file
    std::string messages;               // the run log's lines
    bool failed = false;
    std::int64_t notRead = 0;
};

Parsed parse(std::string_view text, const char* name = "in.ms2",
             SpectrumFileFormat format = SpectrumFileFormat::ms2) {
    ScratchDir tmp;
    std::string path = tmp.path(name);
    writeFile(path, text);
    Parsed p;
    QuietLog q;
    SpectrumFileReader r;
    r.log = &q.log;
    testing::internal::CaptureStdout();
    ScanSpectrum s;
    p.last = r.read(path.c_str(), s, format);
    while (delivered(p.last)) {
        p.spectra.push_back(s);
        p.last = r.read(nullptr, s, format);
    }
    p.out = testing::internal::GetCapturedStdout();
    p.messages = q.lines();
    p.failed = q.log.failed;
    p.notRead = q.notRead();
    p.lastCleared = s.startScan == 0 && s.peakCount() == 0 && s.chargeStateCount() == 0 &&
                    s.extChargeStateCount() == 0 && s.retentionTime == 0 && s.precursorMz == 0;
    for (int i = 0; i < kHeaderLines; ++i)
        if (!r.header().empty(i)) p.header.emplace_back(r.header().line(i));
    p.headerCount = r.headerCount();
    return p;
}

TEST(TextReader, HeaderLinesKeepTheirTextWithALineFeed) {
    struct Row {
        std::string line;
        std::string stored;
    };
    const Row rows[] = {
        {"H\tExtractor\tProteoWizard\n", "Extractor\tProteoWizard\n"},
        {"HCreationDate Tue Dec 22\n", "Tue Dec 22\n"},   // the tag runs to the first blank
        {"H\t  two blanks\n", "  two blanks\n"},          // blanks after the separator belong to the text
        {"H\tcrlf\r\n", "crlf\n"},                        // the text ends at the first CR or LF
        {"H\n", "\n"},                                    // nothing after the tag
        {std::string("H\tab\0cd\n", 8), "ab\n"},          // the text ends at a NUL, as a C string does
        {"H\t" + std::string(200, 'x') + "\n", std::string(126, 'x') + "\n"},  // cut to its slot
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Parsed p = parse(row.line + "S\t1\t1\n");
        ASSERT_EQ(p.header.size(), 1u);
        EXPECT_EQ(p.header[0], row.stored);
        EXPECT_EQ(p.headerCount, 1);
        EXPECT_EQ(p.spectra.size(), 1u);
    }
    Parsed last = parse("H");  // a last line without a line end
    ASSERT_EQ(last.header.size(), 1u);
    EXPECT_EQ(last.header[0], "\n");
}

TEST(TextReader, KeepsSixteenHeaderLinesAndSaysWhenThereAreMore) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "H\tline " + std::to_string(i) + "\n";
    text += "S\t1\t1\n";
    Parsed p = parse(text);
    ASSERT_EQ(p.header.size(), 16u);
    EXPECT_EQ(p.header[0], "line 0\n");
    EXPECT_EQ(p.header[15], "line 15\n");
    EXPECT_EQ(p.headerCount, 16);
    EXPECT_EQ(p.out, "Header too big!!\nHeader too big!!\nHeader too big!!\nHeader too big!!\n");
}

TEST(TextReader, HeaderLinesAfterTheFirstScanLineAreIgnored) {
    Parsed p = parse("H\tfirst\nS\t1\t1\nH\tlate\n10 1\nS\t2\t2\nH\tlater\n");
    ASSERT_EQ(p.header.size(), 1u);
    EXPECT_EQ(p.header[0], "first\n");
    ASSERT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.spectra[0].peakCount(), 1u);
}

TEST(TextReader, ScanLines) {
    struct Row {
        std::string line;
        int start, end;
        double precursor;
    };
    const Row rows[] = {
        {"S\t473\t473\t662.2911", 473, 473, 662.2911},
        {"S\t10\t12", 10, 12, 0},                       // two numbers: no precursor
        {"S 5 6 700.25 extra", 5, 6, 700.25},           // blanks separate as tabs do
        {"S\t0\t0\t300.5", 0, 0, 300.5},                 // msconvert's scan number 0 is a spectrum
        {"S\tabc\t7\tx", 0, 7, 0},                       // tokens without a number read as 0
        {"S", 0, 0, 0},                                  // no fields at all
        {"S\t99999999999\t-99999999999\t1e400", 2147483647, -2147483647 - 1, HUGE_VAL},
        {"S\t12.7\t13\t5e-1", 12, 13, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Parsed p = parse(row.line + "\n10.5 20\n");
        ASSERT_EQ(p.spectra.size(), 1u);
        EXPECT_EQ(p.spectra[0].startScan, row.start);
        EXPECT_EQ(p.spectra[0].endScan, row.end);
        EXPECT_EQ(p.spectra[0].precursorMz, row.precursor);
        EXPECT_EQ(p.spectra[0].scanKind, ScanKind::MS2);
        EXPECT_EQ(p.spectra[0].peakCount(), 1u);
    }
}

TEST(TextReader, InformationLines) {
    struct Row {
        std::string line;
        void (*check)(const ScanSpectrum&);
    };
    const Row rows[] = {
        {"I\tRTime\t31.00322", [](const ScanSpectrum& s) { EXPECT_EQ(s.retentionTime, 31.00322f); }},
        {"I\tBPI\t1234.5", [](const ScanSpectrum& s) { EXPECT_EQ(s.basePeakIntensity, 1234.5f); }},
        // TIC and BPM go through single precision before they are stored.
        {"I\tTIC\t123456789.12", [](const ScanSpectrum& s) { EXPECT_EQ(s.totalIonCurrent, 123456792.0); }},
        {"I\tBPM\t445.12345678", [](const ScanSpectrum& s) { EXPECT_EQ(s.basePeakMz, double(445.12345678f)); }},
        {"I\tConvA\t-0.123456789", [](const ScanSpectrum& s) { EXPECT_EQ(s.conversionA, -0.123456789); }},
        {"I\tConvB\t1e-7", [](const ScanSpectrum& s) { EXPECT_EQ(s.conversionB, 1e-7); }},
        {"I\tIIT\t12.25", [](const ScanSpectrum& s) { EXPECT_EQ(s.ionInjectionTime, 12.25f); }},
        {"I RTime 2.5\r", [](const ScanSpectrum& s) { EXPECT_EQ(s.retentionTime, 2.5f); }},
        {"I\tRTime", [](const ScanSpectrum& s) { EXPECT_EQ(s.retentionTime, 0.0f); }},
        {"I\tRtime\t5", [](const ScanSpectrum& s) { EXPECT_EQ(s.retentionTime, 0.0f); }},  // keys are exact
        {"I\tEZ\t2\t1000.5\t12.3\t456.7",
         [](const ScanSpectrum& s) {
             ASSERT_EQ(s.extChargeStateCount(), 1u);
             EXPECT_EQ(s.extChargeState(0).charge, 2);
             EXPECT_EQ(s.extChargeState(0).mass, 1000.5);
             EXPECT_EQ(s.extChargeState(0).retentionTime, 12.3f);
             EXPECT_EQ(s.extChargeState(0).area, 456.7f);
         }},
        {"I\tEZ\t3,1500.25, 20.5 ,99",
         [](const ScanSpectrum& s) {
             ASSERT_EQ(s.extChargeStateCount(), 1u);
             EXPECT_EQ(s.extChargeState(0).charge, 3);
             EXPECT_EQ(s.extChargeState(0).mass, 1500.25);
             EXPECT_EQ(s.extChargeState(0).retentionTime, 20.5f);
             EXPECT_EQ(s.extChargeState(0).area, 99.0f);
         }},
        // The key is separated by blanks only.
        {"I,EZ,2,1000.5,12.3,456.7", [](const ScanSpectrum& s) { EXPECT_EQ(s.extChargeStateCount(), 0u); }},
        {"I\tEZ,2,1000.5,12.3,456.7", [](const ScanSpectrum& s) { EXPECT_EQ(s.extChargeStateCount(), 0u); }},
        // Values that are missing read as 0.
        {"I\tEZ\t2\t1000.5",
         [](const ScanSpectrum& s) {
             ASSERT_EQ(s.extChargeStateCount(), 1u);
             EXPECT_EQ(s.extChargeState(0).mass, 1000.5);
             EXPECT_EQ(s.extChargeState(0).retentionTime, 0.0f);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Parsed p = parse("S\t1\t1\t500\n" + row.line + "\n");
        ASSERT_EQ(p.spectra.size(), 1u);
        row.check(p.spectra[0]);
    }
}

TEST(TextReader, ChargeLinesBelongToTheScanLineBeforeThem) {
    Parsed p = parse("H\th\nZ\t9\t9.9\nS\t1\t1\t500\nZ\t2\t999.5\nZ 3 1498.75\n10 1\nS\t2\t2\nZ\t1\t200\n");
    ASSERT_EQ(p.spectra.size(), 2u);
    ASSERT_EQ(p.spectra[0].chargeStateCount(), 2u);
    EXPECT_EQ(p.spectra[0].chargeState(0).charge, 2);
    EXPECT_EQ(p.spectra[0].chargeState(0).mass, 999.5);
    EXPECT_EQ(p.spectra[0].chargeState(1).charge, 3);
    EXPECT_EQ(p.spectra[0].chargeState(1).mass, 1498.75);
    ASSERT_EQ(p.spectra[1].chargeStateCount(), 1u);
    EXPECT_EQ(p.spectra[1].chargeState(0).mass, 200);
}

TEST(TextReader, PeakLines) {
    struct Row {
        std::string lines;
        std::vector<PeakPoint> peaks;
    };
    const Row rows[] = {
        {"195.1346 5.086469\n", {{195.1346, 5.086469f}}},
        {"195.1346\t5.086469\r\n", {{195.1346, 5.086469f}}},
        {"-5 1\n.5 1\n+5 1\n", {}},                               // only a digit opens a peak line
        {"100.5\n200.5 7\n", {{100.5, 0}, {200.5, 7}}},           // no intensity: 0, not the next line's m/z
        {"100.5 1 200.5 2\n", {{100.5, 1}}},                      // one line is one peak
        {"100.5 x\n", {{100.5, 0}}},
        {"100.5 1e39\n", {{100.5, HUGE_VALF}}},                    // beyond single precision
        {"1e400 1\n", {{HUGE_VAL, 1}}},
        {"100.5 1\n\n\n   200.5 2\n", {{100.5, 1}, {200.5, 2}}},  // the white space after a peak line is passed over
        {"D\tnote\n  200.5 2\n", {}},                            // a blank-led line after another line is ignored
        {"0x10 0x1p2\n", {{16, 4}}},                              // strtod's hexadecimal form
        {std::string("100.5 2\0 3\n", 11), {{100.5, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        Parsed p = parse("S\t1\t1\t500\n" + row.lines);
        ASSERT_EQ(p.spectra.size(), 1u);
        const ScanSpectrum& s = p.spectra[0];
        ASSERT_EQ(s.peakCount(), row.peaks.size());
        for (std::size_t i = 0; i < row.peaks.size(); ++i) {
            EXPECT_EQ(s.peak(i).mz, row.peaks[i].mz);
            EXPECT_EQ(s.peak(i).intensity, row.peaks[i].intensity);
        }
    }
}

// Peak lines of every layout, the usual one most often, over more than one
// buffer of the reader: each peak is what strtod and strtof read from its
// line alone.
TEST(TextReader, RandomPeakLinesReadAsTheCLibraryReadsThem) {
    std::mt19937_64 rng(1414);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += char('0' + rng() % 10);
        return d;
    };
    auto number = [&] {
        switch (rng() % 8) {
        case 0: return digits(1 + int(rng() % 10));
        case 1: return digits(1 + int(rng() % 9)) + "." + digits(int(rng() % 10));
        case 2: return digits(1 + int(rng() % 3)) + "." + digits(1 + int(rng() % 3)) + "e" + digits(1 + int(rng() % 2));
        case 3: return digits(20) + "." + digits(3);
        default: return digits(1 + int(rng() % 4)) + "." + digits(1 + int(rng() % 7));
        }
    };
    // Long gaps put the intensity across the end of the 32 bytes a usual line is looked for in.
    const char* gaps[] = {" ", " ", "\t", "  ", " \t", "\v", "", "                  ", "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"};
    const char* ends[] = {"\n", "\n", "\n", "\r\n", " \n", "\t7\n", "x\n", "\n\n"};
    std::string text = "S\t1\t1\t500\n";
    std::vector<PeakPoint> want;
    while (text.size() < (std::size_t(3) << 20)) {
        std::string line = number();
        if (rng() % 16) line += gaps[rng() % std::size(gaps)] + number();
        line += ends[rng() % std::size(ends)];
        const std::string alone = line.substr(0, line.find('\n'));
        char* stop = nullptr;
        double mz = std::strtod(alone.c_str(), &stop);
        float intensity = std::strtof(stop, nullptr);
        want.push_back({mz, intensity});
        text += line;
    }
    Parsed p = parse(text);
    ASSERT_EQ(p.spectra.size(), 1u);
    const ScanSpectrum& s = p.spectra[0];
    ASSERT_EQ(s.peakCount(), want.size());
    int wrong = 0;
    for (std::size_t i = 0; i < want.size() && wrong < 5; ++i) {
        if (s.peak(i).mz == want[i].mz && std::memcmp(&s.peak(i).intensity, &want[i].intensity, 4) == 0) continue;
        ++wrong;
        ADD_FAILURE() << "peak " << i << ": " << s.peak(i).mz << " " << s.peak(i).intensity << " against "
                      << want[i].mz << " " << want[i].intensity;
    }
}

TEST(TextReader, PeaksAndInformationBeforeTheFirstScanLineJoinTheFirstSpectrum) {
    Parsed p = parse("H\th\n10.5 1\nI\tRTime\t3\nS\t4\t4\t400\n20.5 2\n");
    ASSERT_EQ(p.spectra.size(), 1u);
    EXPECT_EQ(p.spectra[0].startScan, 4);
    EXPECT_EQ(p.spectra[0].peakCount(), 2u);
    EXPECT_EQ(p.spectra[0].retentionTime, 3.0f);
}

TEST(TextReader, EachCallStopsAtTheNextScanLine) {
    Parsed p = parse(
        "H\tA\nS\t1\t1\t100.1\nI\tRTime\t1.5\nZ\t2\t199.2\n10 1\n11 2\n"
        "D\tdata line\nS\t2\t3\t200.2\nZ\t1\t200.2\n20 3\n");
    ASSERT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.spectra[0].startScan, 1);
    EXPECT_EQ(p.spectra[0].peakCount(), 2u);
    EXPECT_EQ(p.spectra[0].retentionTime, 1.5f);
    EXPECT_EQ(p.spectra[1].startScan, 2);
    EXPECT_EQ(p.spectra[1].endScan, 3);
    EXPECT_EQ(p.spectra[1].retentionTime, 0.0f);  // each record starts cleared
    EXPECT_EQ(p.spectra[1].chargeStateCount(), 1u);
    EXPECT_EQ(p.spectra[1].peakCount(), 1u);
    EXPECT_TRUE(p.lastCleared);
}

// The writers end every line: a last line without its line end is where the
// file was cut, and the spectrum it belongs to is cut short.
// The writers end every line, so a last line without its line end says the
// file may be cut short: the spectrum is delivered as it stands (nothing is
// lost when only the final line end is missing) and the run is told.
TEST(TextReader, ALastLineWithoutLineEndIsReadAndReported) {
    Parsed p = parse("S\t1\t1\t100\n10 1\nS\t2\t2\t200\nZ\t2\t399");
    ASSERT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.spectra[1].startScan, 2);
    ASSERT_EQ(p.spectra[1].chargeStateCount(), 1u);
    EXPECT_EQ(p.spectra[1].chargeState(0).mass, 399);
    EXPECT_EQ(p.last, ReadResult::end);
    EXPECT_EQ(p.notRead, 0);
    EXPECT_TRUE(p.failed);
    EXPECT_NE(p.messages.find("in.ms2 line 4: the file ends inside this line of scan 2 (no line end)"),
              std::string::npos)
        << p.messages;
    EXPECT_TRUE(p.lastCleared);
    // White space after the last line end cuts nothing.
    p = parse("S\t1\t1\t100\n10 1\n  ");
    ASSERT_EQ(p.spectra.size(), 1u);
    EXPECT_EQ(p.last, ReadResult::end);
    EXPECT_FALSE(p.failed);
}

// A line that is no line of the format (a scan line damaged to lower case
// or NUL bytes, junk) is reported by its line number. It ends the spectrum
// before it, and the lines after it up to the next S line are not read: they
// are counted as one spectrum not read, never merged into a neighbour.
TEST(TextReader, LinesOfNoKindAreReportedByLineAndNeverMerged) {
    struct Row {
        const char* what;
        std::string damaged;  // stands for the scan line of scan 2
        const char* shown;
    } rows[] = {
        {"lower-case s", "s\t2\t2\t600", "(it begins with 's')"},
        {"NUL bytes", std::string("\0\0\0\0\t2\t2", 7), "(it begins with byte 0x00)"},
        {"junk", "#junk", "(it begins with '#')"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Parsed p = parse("H\th\nS\t1\t1\t500\n10 1\n11 2\n" + row.damaged + "\n20 1\n21 2\nS\t3\t3\t700\n30 1\n");
        ASSERT_EQ(p.spectra.size(), 2u);
        EXPECT_EQ(p.spectra[0].startScan, 1);
        EXPECT_EQ(p.spectra[0].peakCount(), 2u);
        EXPECT_EQ(p.spectra[1].startScan, 3);
        EXPECT_EQ(p.spectra[1].peakCount(), 1u);
        EXPECT_EQ(p.last, ReadResult::end);
        EXPECT_TRUE(p.failed);
        EXPECT_EQ(p.notRead, 1);
        EXPECT_NE(p.messages.find("in.ms2 line 5 is no line of the format " + std::string(row.shown)),
                  std::string::npos)
            << p.messages;
    }
    // A stray line with no peaks after it loses nothing; one before the first
    // scan line does not join the first spectrum.
    Parsed p = parse("S\t1\t1\t500\n10 1\n%stray\nS\t2\t2\t600\n20 1\n");
    EXPECT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.notRead, 0);
    EXPECT_TRUE(p.failed);
    p = parse("x 1 1\n10 1\nS\t2\t2\t600\n20 1\n");
    ASSERT_EQ(p.spectra.size(), 1u);
    EXPECT_EQ(p.spectra[0].peakCount(), 1u);
    EXPECT_EQ(p.notRead, 1);
    // Blank lines, D lines and lines the format ignores are no damage.
    p = parse("S\t1\t1\t500\n\n  \nD\tx\n-5 1\n10 1\n");
    EXPECT_EQ(p.spectra.size(), 1u);
    EXPECT_FALSE(p.failed) << p.messages;
}

TEST(TextReader, FilesWithoutSpectra) {
    const std::string texts[] = {"", "H\tonly a header\n", "10 1\n20 2\n", "D\tx\n\n\n", "\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Parsed p = parse(text);
        EXPECT_TRUE(p.spectra.empty());
        EXPECT_TRUE(p.lastCleared);
    }
}

TEST(TextReader, KindFollowsTheFormatOfThePath) {
    struct Row {
        const char* name;
        SpectrumFileFormat format;
        ScanKind kind;
    };
    const Row rows[] = {
        {"a.ms1", SpectrumFileFormat::ms1, ScanKind::MS1},
        {"a.MS2", SpectrumFileFormat::ms2, ScanKind::MS2},
        {"a.zs", SpectrumFileFormat::zs, ScanKind::ZS},
        {"a.UZS", SpectrumFileFormat::uzs, ScanKind::UZS},
        {"a.txt", SpectrumFileFormat::ms2, ScanKind::NotSet},  // read as asked, kind from the name
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Parsed p = parse("S\t1\t1\t500\n10 1\n", row.name, row.format);
        ASSERT_EQ(p.spectra.size(), 1u);
        EXPECT_EQ(p.spectra[0].scanKind, row.kind);
    }
}

// Lines are read whole: the tail of a long line never turns into a line of
// its own (here a scan line and a peak line hidden past 255 characters).
TEST(TextReader, LongLinesAreReadWhole) {
    std::string pad(300, ' ');
    Parsed p = parse("H\tlong" + pad + "S\t99\t99\t1\n" + "S\t1\t1\t500\nI\tRTime\t7.5" + pad + "123 456\n" +
                     "D" + pad + "123 456\n10 1\n");
    ASSERT_EQ(p.spectra.size(), 1u);
    EXPECT_EQ(p.spectra[0].startScan, 1);
    EXPECT_EQ(p.spectra[0].retentionTime, 7.5f);
    EXPECT_EQ(p.spectra[0].peakCount(), 1u);
    ASSERT_EQ(p.header.size(), 1u);
    EXPECT_EQ(p.header[0], "long" + std::string(122, ' ') + "\n");
}

// A line over the limit is parsed from its first kTextLineMax bytes; the rest
// of it is skipped, and the lines after it are read as usual.
TEST(TextReader, OverlongLinesAreCut) {
    std::string text = "S\t1\t1\t500\nI\tRTime\t4.5" + std::string(kTextLineMax, ' ') + "9\n10 1\n";
    text += "20 2" + std::string(kTextLineMax + 100, ' ') + "S\t5\t5\n30 3\nS\t2\t2\n";
    Parsed p = parse(text);
    ASSERT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.spectra[0].retentionTime, 4.5f);
    ASSERT_EQ(p.spectra[0].peakCount(), 3u);
    EXPECT_EQ(p.spectra[0].peak(2).mz, 30);
    EXPECT_EQ(p.spectra[1].startScan, 2);
}

TEST(TextReader, AFileWithoutLineEnds) {
    std::string text = "S\t1\t1\t500 " + std::string(kTextLineMax + 10, '7');
    Parsed p = parse(text);
    EXPECT_EQ(p.spectra.size(), 1u);  // read as it stands, and reported
    EXPECT_EQ(p.last, ReadResult::end);
    EXPECT_TRUE(p.failed);
}

// Random bytes, NULs and fragments of real lines: whatever is read, the reader
// ends, every spectrum it delivers came from a scan line, and nothing crashes.
TEST(TextReader, GarbageEnds) {
    std::mt19937 rng(12345);
    const std::string pieces[] = {"S\t", "H\t", "I\tEZ\t", "I\tTIC\t", "Z\t", "\n", "\r\n", " ", "\t", ",",
                                  "1",   "9e9", "-",      ".",        "e",   "x",  std::string(1, '\0')};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        int n = int(rng() % 400);
        for (int i = 0; i < n; ++i) {
            if (rng() % 3 == 0)
                text += char(rng() & 0xff);
            else
                text += pieces[rng() % std::size(pieces)];
        }
        Parsed p = parse(text);
        EXPECT_TRUE(p.lastCleared);
        std::size_t scanLines = 0;
        for (char c : text)
            if (c == 'S') ++scanLines;
        EXPECT_LE(p.spectra.size(), scanLines);
    }
}

TEST(TextReader, CrLfFileWithoutFinalLineEnd) {
    Parsed p = parse(readFile(TARVEX_SOURCE_DIR "/tests/data/spectra/crlf_no_final_newline.ms2"));
    ASSERT_EQ(p.header.size(), 2u);
    EXPECT_EQ(p.header[0], "CreationDate\tcrlf test\n");
    ASSERT_GE(p.spectra.size(), 1u);
    const ScanSpectrum& a = p.spectra[0];
    EXPECT_EQ(a.startScan, 10);
    EXPECT_EQ(a.precursorMz, 445.12);
    EXPECT_EQ(a.retentionTime, 1.25f);
    ASSERT_EQ(a.extChargeStateCount(), 1u);
    EXPECT_EQ(a.extChargeState(0).area, 3000.5f);
    ASSERT_EQ(a.chargeStateCount(), 1u);
    EXPECT_EQ(a.chargeState(0).mass, 889.2327);
    ASSERT_EQ(a.peakCount(), 2u);
    EXPECT_EQ(a.peak(1).mz, 130.1);
    EXPECT_EQ(a.peak(1).intensity, 0.0f);
    // The second spectrum ends in a line without its line end: read as it
    // stands, and reported.
    ASSERT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.spectra[1].startScan, 11);
    EXPECT_EQ(p.notRead, 0);
    EXPECT_NE(p.messages.find("scan 11 (no line end)"), std::string::npos) << p.messages;
    EXPECT_TRUE(p.lastCleared);
}

// Scan number 0 is a spectrum like any other; only the reader's result says
// that the input has ended.
TEST(TextReader, ScanNumberZeroIsDelivered) {
    Parsed p = parse(readFile(TARVEX_SOURCE_DIR "/tests/data/spectra/scan_number_zero.ms2"));
    ASSERT_EQ(p.spectra.size(), 2u);
    EXPECT_EQ(p.spectra[0].startScan, 0);
    EXPECT_EQ(p.spectra[0].precursorMz, 662.2911);
    EXPECT_EQ(p.spectra[1].precursorMz, 632.2197);
    EXPECT_EQ(p.spectra[1].peakCount(), 1u);
}

TEST(TextReader, ReadsMsconvertOutput) {
    Parsed p = parse(readFile(TARVEX_SOURCE_DIR "/examples/bsa.ms2"));
    ASSERT_EQ(p.spectra.size(), 201u);
    ASSERT_EQ(p.header.size(), 4u);
    EXPECT_EQ(p.header[0], "CreationDate Tue Dec 22 12:37:25 2026\n");
    EXPECT_EQ(p.header[1], "Extractor\tProteoWizard\n");
    EXPECT_EQ(p.header[3], "Source file\tBSA1.mzML\n");
    EXPECT_EQ(p.out, "");

    const ScanSpectrum& first = p.spectra.front();
    EXPECT_EQ(first.startScan, 473);
    EXPECT_EQ(first.endScan, 473);
    EXPECT_EQ(first.precursorMz, 662.2911);
    EXPECT_EQ(first.retentionTime, 31.00322f);
    EXPECT_EQ(first.scanKind, ScanKind::MS2);
    ASSERT_EQ(first.chargeStateCount(), 1u);
    EXPECT_EQ(first.chargeState(0).charge, 2);
    EXPECT_EQ(first.chargeState(0).mass, 1323.575);
    ASSERT_GT(first.peakCount(), 2u);
    EXPECT_EQ(first.peak(0).mz, 195.1346);
    EXPECT_EQ(first.peak(0).intensity, 5.086469f);
    EXPECT_EQ(first.peak(1).mz, 203.066);

    EXPECT_EQ(p.spectra.back().startScan, 726);
    EXPECT_EQ(p.spectra.back().precursorMz, 379.715);

    // Every peak line of the file is one peak of some spectrum.
    std::string text = readFile(TARVEX_SOURCE_DIR "/examples/bsa.ms2");
    std::size_t peakLines = 0;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c >= '0' && c <= '9') ++peakLines;
        lineStart = c == '\n';
    }
    std::size_t peaks = 0;
    for (const ScanSpectrum& s : p.spectra) {
        peaks += s.peakCount();
        EXPECT_EQ(s.chargeStateCount(), 1u);
        EXPECT_GT(s.retentionTime, 30.9f);
        EXPECT_LT(s.retentionTime, 33.1f);
    }
    EXPECT_EQ(peaks, peakLines);
}

}  // namespace
