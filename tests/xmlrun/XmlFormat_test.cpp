/*
 * Checks what the spectrum reader delivers from mzXML and mzData files: real example files,
 * generated text in a sweep of layouts, and text that is cut or altered on purpose. Expected
 * values come from an .ms2 copy of the same run, from the fixture's Scan values or from literals.
 * The helpers in the first unnamed namespace compare records, while readAccounted, further down,
 * gives the reader its own log so that delivered and unread scans can be added up. A walk starts
 * with a call that passes the path and goes on with null paths until a call delivers nothing.
 */
#include "xmlrun/XmlFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QuietLog.h"
#include "XmlTestSupport.h"
#include "base/RunLog.h"
#include "OpenFailure.h"

using xmlfixture::MzDataLayout;
using xmlfixture::MzXmlLayout;
using xmlfixture::Scan;
using xmlfixture::Style;

namespace {

// The spectra of an .ms2 file as msconvert writes it: S, I RTime (minutes),
// Z and peak lines.
struct Ms2Spectrum {
    int scan = 0;
    double precursorMz = 0;
    // Kept in minutes as printed; the comparison multiplies by 60, since the records hold seconds.
    double rtMinutes = 0;
    // Charge and mass of each Z line, in file order, which is also the order the record's
    // chargeStates are compared in.
    std::vector<std::pair<int, double>> charges;
    std::vector<std::pair<double, double>> peaks;
};

// Sorts lines by their first character. An S line opens a new record and the lines after it fill
// that record through all.back(), so an S line has to come before the first I, Z or peak line.
// Lines with another first character are skipped, and a file that does not open gives an empty
// list.
std::vector<Ms2Spectrum> readMs2(const std::string& path) {
    std::ifstream in(path);
    std::vector<Ms2Spectrum> all;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        if (line.empty()) continue;
        if (line[0] == 'S') {
            all.emplace_back();
            int end = 0;
            // The second number, the end scan, is read just to get past it to the precursor m/z.
            f >> tag >> all.back().scan >> end >> all.back().precursorMz;
        } else if (line[0] == 'I') {
            std::string key;
            f >> tag >> key;
            if (key == "RTime") f >> all.back().rtMinutes;
        } else if (line[0] == 'Z') {
            std::pair<int, double> z;
            f >> tag >> z.first >> z.second;
            all.back().charges.push_back(z);
        } else if (line[0] >= '0' && line[0] <= '9') {
            std::pair<double, double> p;
            f >> p.first >> p.second;
            all.back().peaks.push_back(p);
        }
    }
    return all;
}

// Equal to 7 significant digits, as the .ms2 file prints them.
void expectSevenDigits(double got, double printed) {
    // Rounding to 7 digits is off by at most 5e-7 of the value, so 5.5e-7 leaves a little room:
    // for a printed 500.1234 the limit is about 2.8e-4. The added 1e-12 keeps the limit above zero
    // when 0 is printed.
    EXPECT_NEAR(got, printed, std::fabs(printed) * 5.5e-7 + 1e-12) << "printed " << printed;
}

// Pass sameNumbers as false when the two files number the same spectrum differently. Activation is
// not compared here, so a caller that cares has to check it itself.
void expectSameSpectrum(const ScanSpectrum& got, const ScanSpectrum& want, bool sameNumbers = true) {
    if (sameNumbers) {
        EXPECT_EQ(got.startScan, want.startScan);
        EXPECT_EQ(got.endScan, want.endScan);
    }
    EXPECT_EQ(got.msLevel, want.msLevel);
    EXPECT_EQ(got.scanKind, want.scanKind);
    EXPECT_NEAR(got.precursorMz, want.precursorMz, 1e-9);
    EXPECT_FLOAT_EQ(got.retentionTime, want.retentionTime);
    // A failed ASSERT leaves this helper, so the loop below cannot index past the shorter list;
    // the calling test still goes on.
    ASSERT_EQ(got.chargeStates.size(), want.chargeStates.size());
    for (std::size_t i = 0; i < got.chargeStates.size(); ++i) {
        EXPECT_EQ(got.chargeStates[i].charge, want.chargeStates[i].charge);
        EXPECT_NEAR(got.chargeStates[i].mass, want.chargeStates[i].mass, 1e-8);
    }
    ASSERT_EQ(got.peaks.size(), want.peaks.size());
    for (std::size_t i = 0; i < got.peaks.size(); ++i) {
        // Peaks must match exactly, unlike the precursor and charge masses, which get a small
        // tolerance.
        EXPECT_EQ(got.peaks[i].mz, want.peaks[i].mz) << "peak " << i;
        EXPECT_EQ(got.peaks[i].intensity, want.peaks[i].intensity) << "peak " << i;
    }
}

// The record that reading `s` must give: the fixture values as the file
// stores them (32-bit values where the layout says so).
void expectScan(const ScanSpectrum& got, const Scan& s, int mzPrecision = 64) {
    EXPECT_EQ(got.startScan, s.num);
    EXPECT_EQ(got.endScan, s.num);
    EXPECT_EQ(got.msLevel, s.msLevel);
    EXPECT_FLOAT_EQ(got.retentionTime, float(s.rtSeconds));
    // An MS1 scan must read back with precursor 0, whatever the fixture's own field holds.
    EXPECT_DOUBLE_EQ(got.precursorMz, s.msLevel > 1 ? s.precursorMz : 0.0);
    ASSERT_EQ(got.peaks.size(), s.peaks.size());
    for (std::size_t i = 0; i < s.peaks.size(); ++i) {
        // With 32-bit storage the expected m/z takes the same trip through float as the file's
        // value: 100.1 becomes about 100.09999847, and the exact comparison below would fail
        // against the plain double.
        double mz = mzPrecision == 32 ? double(float(s.peaks[i].mz)) : s.peaks[i].mz;
        EXPECT_EQ(got.peaks[i].mz, mz);
        // Intensities are compared at float width even where the file stores them in 64 bits.
        EXPECT_EQ(got.peaks[i].intensity, float(s.peaks[i].intensity));
    }
}

// Reading the file at `path` through the front gives the MS2 scans of `scans`.
void expectMs2ScansRead(const std::string& path, SpectrumFileFormat format, const std::vector<Scan>& scans,
                        int mzPrecision) {
    // No kind is passed, so the read gives MS2 scans; the loop below picks the same ones from the
    // fixture, in the same order.
    std::vector<ScanSpectrum> got = readAllSpectra(path, format);
    std::vector<Scan> want;
    for (const Scan& s : scans)
        if (s.msLevel == 2) want.push_back(s);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) expectScan(got[i], want[i], mzPrecision);
}

// Looks a record up by its start scan. A number that is not in the list gives a
// default-constructed record instead of a failure here.
ScanSpectrum spectrumOf(const std::vector<ScanSpectrum>& all, int scan) {
    for (const ScanSpectrum& s : all)
        if (s.startScan == scan) return s;
    return {};
}

}  // namespace

TEST(XmlFormat, ExampleRunAgreesWithItsMs2File) {
    std::vector<ScanSpectrum> got = readAllSpectra(sourceFile("examples/bsa.mzXML"), SpectrumFileFormat::mzXML);
    std::vector<Ms2Spectrum> want = readMs2(sourceFile("examples/bsa.ms2"));
    // The fixed count keeps the test from passing on two empty lists, which a missing .ms2 file
    // could otherwise lead to.
    ASSERT_EQ(want.size(), 201u);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Records are paired by position, so the trace names the .ms2 scan number to show where
        // the two lists part.
        SCOPED_TRACE(want[i].scan);
        const ScanSpectrum& g = got[i];
        EXPECT_EQ(g.startScan, want[i].scan);
        EXPECT_EQ(g.endScan, want[i].scan);
        EXPECT_EQ(g.scanKind, ScanKind::MS2);
        EXPECT_EQ(g.msLevel, 2);
        EXPECT_EQ(g.activation, ActivationMethod::CID);
        EXPECT_EQ(g.isolationLower, 1.0);  // windowWideness="2.0" around the precursor
        EXPECT_EQ(g.isolationUpper, 1.0);
        expectSevenDigits(g.precursorMz, want[i].precursorMz);
        // The mzXML file keeps the time to 0.01 s, the .ms2 file in minutes.
        EXPECT_NEAR(g.retentionTime, want[i].rtMinutes * 60.0, 0.006);
        ASSERT_EQ(g.chargeStates.size(), want[i].charges.size());
        for (std::size_t z = 0; z < g.chargeStates.size(); ++z) {
            EXPECT_EQ(g.chargeStates[z].charge, want[i].charges[z].first);
            expectSevenDigits(g.chargeStates[z].mass, want[i].charges[z].second);
        }
        ASSERT_EQ(g.peaks.size(), want[i].peaks.size());
        for (std::size_t p = 0; p < g.peaks.size(); ++p) {
            expectSevenDigits(g.peaks[p].mz, want[i].peaks[p].first);
            expectSevenDigits(g.peaks[p].intensity, want[i].peaks[p].second);
        }
    }
}

// Each listed file holds scans 502 to 504 of the example run, two MS2 scans around one MS1 scan.
// The records read from the example itself serve as the expected values.
TEST(XmlFormat, OtherWritersGiveTheSameSpectra) {
    const std::string example = sourceFile("examples/bsa.mzXML");
    std::vector<ScanSpectrum> ms2 = readAllSpectra(example, SpectrumFileFormat::mzXML);
    std::vector<ScanSpectrum> ms1 = readAllSpectra(example, SpectrumFileFormat::mzXML, ScanKind::MS1);
    struct Row {
        const char* file;
        SpectrumFileFormat format;
    };
    const Row rows[] = {
        {"msconvert_64bit_noindex.mzXML", SpectrumFileFormat::mzXML},
        {"msconvert_32bit_plain_indexed.mzXML", SpectrumFileFormat::mzXML},
        {"msconvert_64bit_zlib_indexed.mzXML", SpectrumFileFormat::mzXML},
        {"fileconverter_nested_spaced_index.mzXML", SpectrumFileFormat::mzXML},
        {"fileconverter.mzData", SpectrumFileFormat::mzData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = sourceFile(std::string("tests/data/xmlrun/") + row.file);
        const bool mzData = row.format == SpectrumFileFormat::mzData;
        std::vector<ScanSpectrum> got = readAllSpectra(path, row.format);
        ASSERT_EQ(got.size(), 2u);
        // These are copies made anew for each row, so clearing the activation for mzData below
        // does not reach the other rows.
        ScanSpectrum first = spectrumOf(ms2, 502), second = spectrumOf(ms2, 504);
        if (mzData) {
            // mzData keeps no activation method; its spectra are numbered 1 to 3.
            first.activation = second.activation = ActivationMethod::NotSet;
            // Numbered from 1, scans 502, 503 and 504 become 1, 2 and 3; the MS2 scans are
            // therefore 1 and 3.
            EXPECT_EQ(got[0].startScan, 1);
            EXPECT_EQ(got[1].startScan, 3);
        }
        EXPECT_EQ(got[0].activation, first.activation);
        expectSameSpectrum(got[0], first, !mzData);
        expectSameSpectrum(got[1], second, !mzData);
        // The same file read again for MS1 must give just the survey scan that the first read left
        // out.
        std::vector<ScanSpectrum> survey = readAllSpectra(path, row.format, ScanKind::MS1);
        ASSERT_EQ(survey.size(), 1u);
        expectSameSpectrum(survey[0], spectrumOf(ms1, 503), !mzData);
    }
}

TEST(XmlFormat, MzXml21FilesOfOtherSoftware) {
    const std::string dir = "/usr/lib/R/site-library/readMzXmlData/Examples/";
    for (const char* name : {"A1-0_A1.mzXML", "A1-0_A2.mzXML"}) {
        const std::string path = dir + name;
        // The skip returns from the whole test at the first file that is absent, so a machine
        // without the package does not fail.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "r-cran-readmzxmldata is not installed";
        SCOPED_TRACE(name);
        std::vector<ScanSpectrum> all = readAllSpectra(path, SpectrumFileFormat::mzXML, ScanKind::MS1);
        ASSERT_EQ(all.size(), 1u);
        const ScanSpectrum& s = all[0];
        EXPECT_EQ(s.startScan, 1);
        EXPECT_EQ(s.retentionTime, 0.0f);
        ASSERT_EQ(s.peaks.size(), 22431u);
        // The scan tag's lowMz and highMz, kept as 32-bit values in the peaks.
        EXPECT_NEAR(s.peaks.front().mz, 999.93879118, 1e-4);
        // The limit is wider than for the first peak because floats lie further apart here: about
        // 0.001 near 10000, against 0.00006 near 1000.
        EXPECT_NEAR(s.peaks.back().mz, 10001.92510912, 1e-3);
        // Strictly rising m/z over the whole list would show up values read in the wrong byte
        // order or pairs out of step, which the two end peaks alone might miss.
        for (std::size_t i = 1; i < s.peaks.size(); ++i) ASSERT_GT(s.peaks[i].mz, s.peaks[i - 1].mz);
        EXPECT_TRUE(readAllSpectra(path, SpectrumFileFormat::mzXML).empty());  // no MS2 scans
    }
}

// Writes the same nine scans in 80 layouts: 3 styles times 2 to the 5th is 96, less the 16 that
// would ask version 2.1 for separate arrays.
TEST(XmlFormat, EveryMzXmlLayoutReadsTheWrittenScans) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 9);
    for (Style style : {Style::msconvert, Style::fileconverter, Style::v21})
        for (bool index : {true, false})
            for (bool zlib : {false, true})
                for (int precision : {32, 64})
                    for (bool network : {true, false})
                        for (bool separate : {false, true}) {
                            if (separate && style == Style::v21) continue;  // mzXML 2.1 has pairs only
                            MzXmlLayout layout{style, index, zlib, precision, network, separate};
                            SCOPED_TRACE(testing::Message() << "style " << int(style) << " index " << index << " zlib "
                                                            << zlib << " precision " << precision << " network "
                                                            << network << " separate " << separate);
                            // The file is written again under one name for each layout. A failed
                            // ASSERT leaves just the helper, so the remaining layouts are still
                            // tried, and the trace tells which one failed.
                            expectMs2ScansRead(dir.file("r.mzXML", xmlfixture::mzXml(scans, layout)),
                                               SpectrumFileFormat::mzXML, scans, precision);
                        }
}

// Sixteen layouts: two m/z widths, two intensity widths, both byte orders, and times in seconds or
// minutes. The expected records are the same for all but the m/z width.
TEST(XmlFormat, EveryMzDataLayoutReadsTheWrittenScans) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 9);
    for (int mzPrecision : {32, 64})
        for (int intensityPrecision : {32, 64})
            for (bool little : {true, false})
                for (bool minutes : {false, true}) {
                    MzDataLayout layout{mzPrecision, intensityPrecision, little, minutes};
                    SCOPED_TRACE(testing::Message() << mzPrecision << " " << intensityPrecision << " " << little << " "
                                                    << minutes);
                    // Just the m/z precision is handed on, because expectScan compares intensities
                    // as float in either case.
                    expectMs2ScansRead(dir.file("r.mzData", xmlfixture::mzData(scans, layout)),
                                       SpectrumFileFormat::mzData, scans, mzPrecision);
                }
}

TEST(XmlFormat, RecordFromTheHeader) {
    ScratchDir dir;
    std::vector<Scan> scans(6);
    // Four known names, one unknown and one empty; the last two must both read as NotSet.
    const char* activations[] = {"ETD", "HCD", "X", "", "CID", "PQD"};
    for (int i = 0; i < 6; ++i) {
        scans[i].num = i + 1;
        scans[i].msLevel = 2;
        scans[i].rtSeconds = 601.2;
        scans[i].precursorMz = 500;
        // The fourth scan gets charge 0, and its record is expected to have no charge states at
        // all.
        scans[i].charge = i == 3 ? 0 : 2;
        scans[i].activation = activations[i];
        scans[i].peaks = {{150.5, 1}};
    }
    std::vector<ScanSpectrum> got = readAllSpectra(dir.file("r.mzXML", xmlfixture::mzXml(scans)), SpectrumFileFormat::mzXML);
    ASSERT_EQ(got.size(), 6u);
    const ActivationMethod want[] = {ActivationMethod::ETD, ActivationMethod::HCD, ActivationMethod::NotSet,
                                     ActivationMethod::NotSet, ActivationMethod::CID, ActivationMethod::PQD};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].activation, want[i]);
        EXPECT_EQ(got[i].retentionTime, 601.2f);
        EXPECT_EQ(got[i].scanKind, ScanKind::MS2);
        if (i == 3) {
            EXPECT_TRUE(got[i].chargeStates.empty());
        } else {
            ASSERT_EQ(got[i].chargeStates.size(), 1u);
            EXPECT_EQ(got[i].chargeStates[0].charge, 2);
            // The mass is that of the singly charged ion: 500 * 2 less one proton mass of
            // 1.00727649 gives 998.99272351.
            EXPECT_DOUBLE_EQ(got[i].chargeStates[0].mass, 998.99272351);
        }
    }
}

// Builds a file with scans 1, 2 and 5 at level 2, scan 6 at level 1 and scan 8 at level 3. Numbers
// 3, 4 and 7 do not exist, so the walk has to step over both gaps and unwanted kinds.
TEST(XmlFormat, WalkSkipsUnwantedKindsAndMissingNumbers) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 3);
    for (Scan& s : scans) s.msLevel = 2;
    scans[2].num = 5;
    Scan ms1 = sampleScans(6, 1)[0];
    scans.push_back(ms1);
    // The second of two scans that start at 7 is taken, which gives number 8 and leaves 7 missing.
    Scan ms3 = sampleScans(7, 2)[1];
    ms3.msLevel = 3;
    scans.push_back(ms3);
    std::string path = dir.file("r.mzXML", xmlfixture::mzXml(scans));

    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS2);
    ScanSpectrum s;
    EXPECT_FALSE(reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzXML));  // nothing open yet
    EXPECT_EQ(reader.progressPercent(), -1);
    std::vector<int> numbers;
    for (bool got = reader.readSpectrum(path.c_str(), s, SpectrumFileFormat::mzXML); got;
         got = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzXML)) {
        numbers.push_back(s.startScan);
        // Progress is the current scan number over the last one, 8, in whole percent: scans 1, 2
        // and 5 give 12, 25 and 62.
        EXPECT_EQ(reader.progressPercent(), s.startScan * 100 / 8);
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 5}));
    // The call that finds no more scans also resets the record, so no values of scan 5 stay
    // behind; asking again at the end changes nothing.
    EXPECT_EQ(s.startScan, 0);
    EXPECT_TRUE(s.peaks.empty());
    EXPECT_FALSE(reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzXML));
    EXPECT_EQ(s.startScan, 0);

    // A new path starts the walk again; an empty filter admits every kind.
    reader.kindFilter.clear();
    numbers.clear();
    for (bool got = reader.readSpectrum(path.c_str(), s, SpectrumFileFormat::mzXML); got;
         got = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzXML))
        numbers.push_back(s.startScan);
    // With no filter, scans 6 and 8 now appear too.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 5, 6, 8}));
}

// Both scans carry the same peak text, so a difference can come just from mergedScanNum. Scan 40
// names itself and keeps its peak; scan 41 names 40 and is still delivered, but empty.
TEST(XmlFormat, MergedScanThatIsNotTheRepresentativeHasNoPeaks) {
    ScratchDir dir;
    std::string peaks = "<peaks precision=\"32\">" +
                        xmlfixture::base64(xmlfixture::valueBytes({100.0, 5.0}, 32, true)) + "</peaks>\n";
    std::string text = "<mzXML>\n<msRun>\n"
                       "<scan num=\"40\" msLevel=\"2\" peaksCount=\"1\" merged=\"1\" mergedScanNum=\"40\">\n" + peaks +
                       "</scan>\n<scan num=\"41\" msLevel=\"2\" peaksCount=\"1\" merged=\"1\" mergedScanNum=\"40\">\n" +
                       peaks + "</scan>\n</msRun>\n</mzXML>\n";
    std::vector<ScanSpectrum> got = readAllSpectra(dir.file("m.mzXML", text), SpectrumFileFormat::mzXML);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].peaks.size(), 1u);
    EXPECT_TRUE(got[1].peaks.empty());
}

// The first two rows fail in the file system, the last two on the file's content; each needs its
// own reason text.
TEST(XmlFormat, OpenFailureIsReportedAndFailsTheRun) {
    ScratchDir dir;
    struct Row {
        std::string path;
        const char* reason;
    } rows[] = {{dir.path("missing.mzXML"), "No such file or directory"},
                {dir.dir.string(), "Is a directory"},
                {dir.file("text.mzXML", "no xml here\n"), "it holds no <msRun> or <mzData> root tag"},
                {dir.file("empty.mzXML", ""), "it is empty"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // A new log and reader for each row keep one row's failure from counting for the next.
        RunLog log;
        SpectrumFileReader reader;
        expectOpenFailure(reader, log, row.path, SpectrumFileFormat::mzXML, row.reason);
        ScanSpectrum s;
        // After a failed open there is no file to go on with, so a null path gives a plain end.
        EXPECT_EQ(reader.read(nullptr, s, SpectrumFileFormat::mzXML), ReadResult::end);
    }
}

// An index entry that the three checks do not test and that leads into the
// middle of a tag: the walk notices it and goes on through a scan of the file.
TEST(XmlFormat, IndexEntryIntoATagIsNoticedOnTheWay) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 7);
    for (Scan& s : scans) s.msLevel = 2;
    std::string text = xmlfixture::mzXml(scans);
    std::string key = "<offset id=\"5\">";
    // From here to the next '<' stand the digits of scan 5's offset, which are swapped for the
    // wrong value.
    std::size_t at = text.find(key) + key.size();
    std::size_t end = text.find('<', at);
    // Nine characters past the '<' is the '=' after num, so the offset points inside the tag of
    // the right scan.
    std::string wrong = std::to_string(text.find("<scan num=\"5\"") + 9);
    text = text.substr(0, at) + wrong + text.substr(end);
    std::vector<ScanSpectrum> got = readAllSpectra(dir.file("i.mzXML", text), SpectrumFileFormat::mzXML);
    // Scan 5 itself must still be delivered, along with those after it.
    ASSERT_EQ(got.size(), 7u);
    for (std::size_t i = 0; i < got.size(); ++i) expectScan(got[i], scans[i]);
}

// Scans 1 and 7 are good and enclose five with one defect each, so a reader that gave up on a
// defect would lose scan 7.
TEST(XmlFormat, BadScansDoNotStopTheOthers) {
    ScratchDir dir;
    auto bytes = [](const std::vector<double>& v) { return xmlfixture::base64(xmlfixture::valueBytes(v, 32, true)); };
    std::string good = bytes({100.0, 5.0, 200.0, 7.0});
    std::string zlibText = xmlfixture::base64(xmlfixture::zlibCompress(xmlfixture::valueBytes({100.0, 5.0, 200.0, 7.0}, 32, true)));
    auto scan = [](int num, const std::string& count, const std::string& peaks) {
        return "<scan num=\"" + std::to_string(num) + "\" msLevel=\"2\" peaksCount=\"" + count + "\">\n" + peaks + "</scan>\n";
    };
    // Scans 4 and 6 both claim 2000000000 peaks over a tiny payload. The compressed one is passed
    // over, while the plain one is delivered with the 2 peaks its bytes hold.
    std::string text = "<mzXML>\n<msRun>\n" + scan(1, "2", "<peaks precision=\"32\">" + good + "</peaks>") +
                       scan(2, "2", "<peaks precision=\"7\">" + good + "</peaks>") +
                       scan(3, "2", "<peaks precision=\"32\">@@@@!!!!####%%%%****^^^^</peaks>") +
                       scan(4, "2000000000", "<peaks compressionType=\"zlib\" compressedLen=\"10737418240\">" + zlibText + "</peaks>") +
                       scan(5, "2", "<peaks compressionType=\"lzma\">" + good + "</peaks>") +
                       scan(6, "2000000000", "<peaks precision=\"32\">" + good + "</peaks>") +
                       scan(7, "2", "<peaks precision=\"32\">" + good + "</peaks>") + "</msRun>\n</mzXML>\n";
    // No log is set here, so the messages go to stderr and are caught there for the checks at the
    // end.
    testing::internal::CaptureStderr();
    std::vector<ScanSpectrum> got = readAllSpectra(dir.file("b.mzXML", text), SpectrumFileFormat::mzXML);
    std::string messages = testing::internal::GetCapturedStderr();
    // Scan 4 would inflate to more peaks than a spectrum may hold: passed over.
    ASSERT_EQ(got.size(), 6u);
    const int numbers[] = {1, 2, 3, 5, 6, 7};
    // Scan 3 has 2 peaks because its 24 garbage characters decode to 18 bytes, enough for the two
    // declared 8-byte pairs.
    const std::size_t peaks[] = {2, 0, 2, 0, 2, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i].startScan, numbers[i]);
        EXPECT_EQ(got[i].peaks.size(), peaks[i]) << "scan " << numbers[i];
    }
    EXPECT_EQ(got[2].peaks[0].mz, 0.0);  // garbage characters are worth 0
    EXPECT_EQ(got[5].peaks[1].intensity, 7.0f);
    EXPECT_NE(messages.find("Scan 2 precision=\"7\" Unsupported precision"), std::string::npos) << messages;
    EXPECT_NE(messages.find("scan 4 (byte "), std::string::npos) << messages;
    EXPECT_NE(messages.find("Scan 5 compressionType=\"lzma\" Unsupported compression type"), std::string::npos);
    // Four 32-bit values make the 16 bytes: two pairs of m/z and intensity.
    EXPECT_NE(messages.find("Scan 6: peak array holds 16 bytes"), std::string::npos);
}

// Cuts the file at every seventh byte, starting from an empty one. What is delivered must be the
// first scans in order, with no gap and none extra.
TEST(XmlFormat, TruncatedFilesGiveTheScansBeforeTheCut) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 5);
    for (Scan& s : scans) s.msLevel = 2;
    for (bool zlib : {false, true}) {
        MzXmlLayout layout;
        layout.zlib = zlib;
        std::string whole = xmlfixture::mzXml(scans, layout);
        for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
            SCOPED_TRACE(cut);
            // Nearly every cut may print messages; they are caught and dropped to keep the test
            // output readable.
            testing::internal::CaptureStderr();
            std::vector<ScanSpectrum> got = readAllSpectra(dir.file("t.mzXML", whole.substr(0, cut)), SpectrumFileFormat::mzXML);
            testing::internal::GetCapturedStderr();
            ASSERT_LE(got.size(), scans.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].startScan, scans[i].num);
                // A scan that ends before the cut is whole.
                std::size_t next = whole.find("<scan num=\"" + std::to_string(scans[i].num + 1) + "\"");
                // Content is checked just when the next scan's tag begins before the cut. The last
                // scan has no next tag, so its number alone is checked.
                if (next != std::string::npos && next < cut) expectScan(got[i], scans[i], 32);
            }
        }
    }
}

namespace {

// The outcome of reading one file to its end. For a file whose scan count is known, delivered and
// notRead together should give that count.
struct Accounted {
    std::size_t delivered = 0;
    std::int64_t notRead = 0;
    // The result that ended the walk, which tells a clean end from a damaged file.
    ReadResult last = ReadResult::end;
    bool failed = false;
    std::string messages;
};

// Every scan of the file, every kind wanted, through a log of its own.
Accounted readAccounted(const std::string& path, SpectrumFileFormat format) {
    Accounted a;
    QuietLog q;
    {
        // The reader lives in an inner block so that it is gone before the log's values are taken
        // below; the log has to outlive it.
        SpectrumFileReader reader;
        reader.log = &q.log;
        ScanSpectrum s;
        // The loop stops at the first result that is not a delivery and leaves it in a.last.
        for (a.last = reader.read(path.c_str(), s, format); delivered(a.last); a.last = reader.read(nullptr, s, format))
            ++a.delivered;
    }
    a.failed = q.log.failed;
    a.notRead = q.notRead();
    a.messages = q.lines();
    return a;
}

}  // namespace

// Cut anywhere inside the run, an mzXML or mzData file delivers the scans
// before the cut and counts the rest, from scanCount (count) and the scans
// it still holds; it never ends as a clean end.
TEST(XmlFormat, CutRunsAccountForEveryScan) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 5);
    struct Form {
        const char* name;
        std::string text;
        SpectrumFileFormat format;
    };
    MzXmlLayout plain, zlib, noIndex;
    zlib.zlib = true;
    noIndex.index = false;
    const Form forms[] = {
        {"plain.mzXML", xmlfixture::mzXml(scans, plain), SpectrumFileFormat::mzXML},
        {"zlib.mzXML", xmlfixture::mzXml(scans, zlib), SpectrumFileFormat::mzXML},
        {"noindex.mzXML", xmlfixture::mzXml(scans, noIndex), SpectrumFileFormat::mzXML},
        {"run.mzData", xmlfixture::mzData(scans), SpectrumFileFormat::mzData},
    };
    for (const Form& f : forms) {
        std::size_t declared = f.text.find("scanCount=\"");
        if (declared == std::string::npos) declared = f.text.find("<spectrumList");
        // Starting 30 characters on keeps the declared count itself in the cut file; without it
        // the reader could not know how many scans are lost.
        declared += 30;
        // Each format has just one of the two closing tags. The missing one gives npos, the
        // largest value, so min picks the one that is there.
        const std::size_t runEnd = std::min(f.text.find("</msRun>"), f.text.find("</mzData>"));
        ASSERT_NE(runEnd, std::string::npos);
        for (std::size_t cut = declared; cut < runEnd; cut += 11) {
            SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut));
            Accounted a = readAccounted(dir.file(f.name, f.text.substr(0, cut)), f.format);
            EXPECT_EQ(a.last, ReadResult::damaged) << a.messages;
            EXPECT_TRUE(a.failed);
            // Each cut must add up to five, for instance 2 delivered and 3 counted as not read.
            EXPECT_EQ(a.delivered + std::size_t(a.notRead), scans.size()) << a.messages;
        }
        // The uncut file is the counterpart: the same reader must report a clean end, all five
        // scans and no failure.
        Accounted whole = readAccounted(dir.file(f.name, f.text), f.format);
        EXPECT_EQ(whole.last, ReadResult::end) << whole.messages;
        EXPECT_EQ(whole.delivered, scans.size());
        EXPECT_FALSE(whole.failed) << whole.messages;
    }
}

// A scan whose number is no usable one is passed over with a message and
// counted, whether the file's index or a scan of the file finds it.
TEST(XmlFormat, ScansWithoutAUsableNumberAreCounted) {
    ScratchDir dir;
    std::vector<Scan> scans = sampleScans(1, 4);
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "indexed" : "scanned");
        MzXmlLayout layout;
        layout.index = index;
        std::string text = xmlfixture::mzXml(scans, layout);
        std::size_t at = text.find("<scan num=\"3\"");
        // The 13 characters replaced become 14, so everything after scan 3's number moves by one
        // byte.
        text.replace(at, 13, "<scan num=\"-3\"");
        if (index) {
            // Keep the index offsets after the edit where they were.
            std::size_t pad = text.find("  ", at);
            // Dropping one of two adjacent spaces takes that byte back. It must happen before scan
            // 4, or the index entry for scan 4 would point one byte off.
            if (pad != std::string::npos && pad < text.find("<scan num=\"4\"")) text.erase(pad, 1);
        }
        Accounted a = readAccounted(dir.file("n.mzXML", text), SpectrumFileFormat::mzXML);
        // Three scans delivered and one counted make up the four in the file, the same with and
        // without an index.
        EXPECT_EQ(a.delivered, 3u) << a.messages;
        EXPECT_EQ(a.notRead, 1) << a.messages;
        EXPECT_TRUE(a.failed);
        EXPECT_NE(a.messages.find("no usable scan number"), std::string::npos) << a.messages;
    }
}
