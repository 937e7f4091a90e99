// The reader front: format detection, opening flat files, the read
// dispatcher and progress.

#include "flat/FlatInput.h"
#include "front/SpectrumFileReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "QuietLog.h"
#include "base/RunLog.h"
#include "spectra/TestFiles.h"

namespace {

using F = SpectrumFileFormat;

std::string binaryFile(std::int32_t code, std::int32_t version, std::size_t headerBytes = 2048) {
    std::string s(8 + headerBytes, '\0');
    std::memcpy(s.data(), &code, 4);  // the test machine is little-endian, as the format
    std::memcpy(s.data() + 4, &version, 4);
    return s;
}

TEST(DetectFormat, ExtensionsDecideWithoutOpeningTheFile) {
    struct Row {
        const char* name;
        F format;
    };
    const Row rows[] = {
        {"a.ms1", F::ms1},         {"a.MS1", F::ms1},         {"a.ms2", F::ms2},       {"a.MS2", F::ms2},
        {"a.zs", F::zs},           {"a.ZS", F::zs},           {"a.uzs", F::uzs},       {"a.UZS", F::uzs},
        {"a.msmat", F::msmat},     {"a.MSMAT", F::msmat},     {"a.mzXML", F::mzXML},   {"a.mzxml", F::mzXML},
        {"a.MZXML", F::mzXML},     {"a.mzData", F::mzData},   {"a.mzdata", F::mzData}, {"a.MZDATA", F::mzData},
        {"a.mzML", F::mzML},       {"a.mzml", F::mzML},       {"a.MZML", F::mzML},     {"a.mzML.gz", F::mzML},
        {"a.mzml.gz", F::mzML},    {"a.MZML.gz", F::mzML},    {"a.mgf", F::mgf},       {"a.MGF", F::mgf},
        {"a.sqlite3", F::sqlite3}, {"a.SQlite3", F::sqlite3}, {"a.SQLite3", F::sqlite3}, {"a.psm", F::psm},
        {"a.PSM", F::psm},         {".ms2", F::ms2},          {"dir.ms1/b.ms2", F::ms2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpectrumFileReader r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.detectFormat(row.name), row.format);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(DetectFormat, RawFilesNeedTheVendorComponent) {
    for (const char* name : {"run.raw", "run.RAW"}) {
        SpectrumFileReader r;
        ASSERT_FALSE(r.rawAvailable());
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.detectFormat(name), F::unrecognized);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Thermo RAW files not suppored on this computer. Please check for Xcalibur installation.\n");
    }
}

TEST(DetectFormat, OtherNamesAreLookedIntoForAFileCode) {
    ScratchDir tmp;
    struct Row {
        const char* name;
        std::string bytes;
        F format;
        std::int32_t version;
    };
    const Row rows[] = {
        {"a.bms1", binaryFile(1, 2), F::bms1, 2}, {"a.cms1", binaryFile(2, 3), F::cms1, 3},
        {"out.bms2", binaryFile(3, 1), F::bms2, 1}, {"a.cms2", binaryFile(4, 3), F::cms2, 3},
        {"a.Ms2", "S\t1\t1\n10 1\n", F::unrecognized, -1}, {"b.bms2", binaryFile(7, 3), F::unrecognized, 3},
        {"short", std::string("\3\0\0\0", 4), F::unrecognized, 99}, {"empty", "", F::unrecognized, 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(tmp.path(row.name), row.bytes);
        SpectrumFileReader r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.detectFormat(tmp.path(row.name).c_str()), row.format);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(DetectFormat, AFileThatCannotBeOpened) {
    ScratchDir tmp;
    for (std::string path : {tmp.path("missing.bms2"), tmp.dir.string(), std::string("zs")}) {
        SCOPED_TRACE(path);
        SpectrumFileReader r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.detectFormat(path.c_str()), F::unrecognized);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error! Cannot open file to check file format.\n");
    }
}

// open() detects by name and content before any output is made: a file that
// cannot be read gives its one message naming the path and the reason.
TEST(Open, FilesThatCannotBeReadAreRefusedByNameWithTheReason) {
    ScratchDir tmp;
    const std::string qv = "S\t476\t31.0214\tBSA1.mzML\nP\t897.4758\t3\t66838.9\t300.1659\n";
    struct Row {
        const char* name;  // empty: the scratch folder itself
        std::string bytes;
        bool create;
        OpenResult result;
        const char* reason;
    } rows[] = {
        {"missing.ms2", "", false, OpenResult::cannotOpen, "No such file or directory"},
        {"missing.data", "", false, OpenResult::cannotOpen, "cannot open it to check its format: No such file"},
        {"out.mgf", "BEGIN IONS\n", true, OpenResult::unrecognized, "MGF is an output format"},
        {"run.sqlite3", "x", true, OpenResult::unrecognized, "cannot be read as a data file"},
        {"bsa.qv", qv, true, OpenResult::unrecognized, "looks like a QV results file"},
        {"run.txt", "H\tx\nS\t1\t1\t500\n", true, OpenResult::unrecognized, "looks like a text spectrum file"},
        {"zeros.bms2", std::string(4096, '\0'), true, OpenResult::unrecognized, "holds only zero bytes"},
        {"empty.cms2", "", true, OpenResult::unrecognized, "it is empty"},
        {"empty.ms2", "", true, OpenResult::unrecognized, "it is empty"},
        {"xml.ms2", "<?xml version=\"1.0\"?>\n<mzML>", true, OpenResult::unrecognized, "holds XML markup"},
        {"cut.bms2", binaryFile(3, 3, 100), true, OpenResult::unrecognized, "ends inside its file header"},
        {"notxml.mzXML", "plain text\n", true, OpenResult::unrecognized, "no <msRun> or <mzData> root tag"},
        {"notxml.MZML.GZ", "plain text\n", true, OpenResult::unrecognized, "is no mzML document"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = tmp.path(row.name);
        if (row.create) writeFile(path, row.bytes);
        RunLog log;
        log.channel = std::tmpfile();
        SpectrumFileReader r;
        r.log = &log;
        F format = F::ms2;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.open(path.c_str(), format), row.result);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        std::fclose(log.channel);
        EXPECT_TRUE(log.failed);
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0].rfind("Error! ", 0), 0u);
        EXPECT_NE(log.messages[0].find(path), std::string::npos) << log.messages[0];
        EXPECT_NE(log.messages[0].find(row.reason), std::string::npos) << log.messages[0];
    }
}

// Names that carry a format, with or without ".gz" in any case, and names
// that carry none but whose content shows one.
TEST(Open, GzipAndContentAreRecognised) {
    ScratchDir tmp;
    const std::string mzxml = readFile(TARVEX_SOURCE_DIR "/tests/golden/data/small.mzXML");
    const std::string mzml = readFile(TARVEX_SOURCE_DIR "/tests/golden/data/small.mzML.gz");
    struct Row {
        const char* name;
        std::string bytes;
        F format;
    } rows[] = {
        {"run.mzML.Gz", mzml, F::mzML},     {"run.MZML.GZ", mzml, F::mzML}, {"run.data", mzml, F::mzML},
        {"run.dat", mzxml, F::mzXML},       {"run.mzXML.gz", mzml, F::mzXML},
        {"code.data", binaryFile(3, 3), F::bms2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(tmp.path(row.name), row.bytes);
        SpectrumFileReader r;
        EXPECT_EQ(r.detectFormat(tmp.path(row.name).c_str()), row.format);
    }
    // A gzip mzML file opens and is read whatever the case of its name.
    RunLog log;
    SpectrumFileReader r;
    r.log = &log;
    F format = F::unrecognized;
    ASSERT_EQ(r.open(tmp.path("run.MZML.GZ").c_str(), format), OpenResult::opened);
    ScanSpectrum s;
    EXPECT_EQ(r.read(nullptr, s, format), ReadResult::spectrum);
    EXPECT_FALSE(log.failed);
}

TEST(ReadSpectrum, FormatsThatAreNotReadLeaveTheRecordAlone) {
    SpectrumFileReader r;
    ScanSpectrum s;
    s.startScan = 5;
    s.addPeak(1, 2);
    for (F f : {F::mgf, F::msmat, F::sqlite3, F::psm, F::unrecognized, F::raw}) {
        EXPECT_FALSE(r.readSpectrum("whatever", s, f));
        EXPECT_EQ(s.startScan, 5);
        EXPECT_EQ(s.peakCount(), 1u);
    }
}

TEST(ReadSpectrum, WithoutAPathOnAFreshReaderNothingIsRead) {
    SpectrumFileReader r;
    ScanSpectrum s;
    s.startScan = 5;
    for (F f : {F::ms2, F::ms1, F::zs, F::uzs, F::bms2, F::cms1}) {
        EXPECT_FALSE(r.readSpectrum(nullptr, s, f));
        EXPECT_EQ(s.startScan, 0);
    }
}

TEST(ReadSpectrum, ADataFileThatCannotBeOpenedFailsTheRun) {
    ScratchDir tmp;
    struct Row {
        std::string path;
        F format;
        std::string reason;
    };
    const std::string old = tmp.path("old.ms2");
    writeFile(old, "H\told\nS\t1\t1\t100\n10 1\n");
    const Row rows[] = {
        {tmp.path("missing.ms2"), F::ms2, "No such file or directory"},
        {tmp.path("missing.bms2"), F::bms2, "No such file or directory"},
        {tmp.dir.string(), F::ms2, "Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        defaultRunLog().failed = false;
        SpectrumFileReader r;
        ScanSpectrum s;
        ASSERT_TRUE(r.readSpectrum(old.c_str(), s, F::ms2));
        ASSERT_EQ(r.headerCount(), 1);
        s.startScan = 3;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r.readSpectrum(row.path.c_str(), s, row.format));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error! Cannot open file " + row.path + ": " + row.reason + "\n");
        EXPECT_TRUE(defaultRunLog().failed);
        EXPECT_EQ(s.startScan, 0);
        EXPECT_TRUE(r.header().empty(0));
        EXPECT_EQ(r.headerCount(), 0);
        EXPECT_FALSE(r.readSpectrum(nullptr, s, row.format));
        EXPECT_EQ(r.progressPercent(), -1);
    }
    defaultRunLog().failed = false;
}

TEST(ReadSpectrum, BinaryFileHeaderIsReadOnOpening) {
    ScratchDir tmp;
    std::string bytes = binaryFile(4, 3);
    std::memcpy(bytes.data() + 8, "Extractor\tTest\n", 16);
    std::memset(bytes.data() + 8 + 128 * 2, 'x', 128);  // a slot without a terminator
    std::string path = tmp.path("run.cms2");
    writeFile(path, bytes);

    defaultRunLog().failed = false;
    SpectrumFileReader r;
    ScanSpectrum s;
    EXPECT_FALSE(r.readSpectrum(path.c_str(), s, F::cms2));  // only the file header: no spectrum
    EXPECT_EQ(s.startScan, 0);
    EXPECT_EQ(r.flat->fileCode, 4);
    EXPECT_EQ(r.flat->fileVersion, 3);
    EXPECT_TRUE(r.flat->compressed);
    EXPECT_EQ(r.fileFormat, F::cms2);
    EXPECT_EQ(r.flat->fileSize, 2056);
    EXPECT_STREQ(r.header().line(0), "Extractor\tTest\n");
    EXPECT_TRUE(r.header().empty(1));
    EXPECT_EQ(std::string(r.header().line(2)), std::string(127, 'x'));
    EXPECT_EQ(r.progressPercent(), 100);
    EXPECT_FALSE(defaultRunLog().failed);

    std::string plain = tmp.path("run.bms2");
    writeFile(plain, binaryFile(3, 2));
    EXPECT_FALSE(r.readSpectrum(plain.c_str(), s, F::bms2));
    EXPECT_FALSE(r.flat->compressed);
    EXPECT_EQ(r.flat->fileVersion, 2);
    EXPECT_TRUE(r.header().empty(0));
}

TEST(ReadSpectrum, ABinaryFileEndingInsideItsHeader) {
    ScratchDir tmp;
    std::string path = tmp.path("cut.bms2");
    writeFile(path, binaryFile(3, 3, 100));
    RunLog log;
    SpectrumFileReader r;
    r.log = &log;
    ScanSpectrum s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.read(path.c_str(), s, F::bms2), ReadResult::damaged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error! The file " + path + " ends inside its file header (108 bytes, 2056 needed).\n");
    EXPECT_TRUE(log.failed);
    EXPECT_EQ(r.read(nullptr, s, F::bms2), ReadResult::end);
}

TEST(ReadSpectrum, ANewPathReplacesTheOpenFile) {
    ScratchDir tmp;
    writeFile(tmp.path("a.ms2"), "H\tfrom a\nS\t1\t1\t100\n10 1\nS\t2\t2\t200\n");
    writeFile(tmp.path("b.ms1"), "H\tfrom b\nS\t7\t7\t700\n70 7\n");
    SpectrumFileReader r;
    ScanSpectrum s;
    ASSERT_TRUE(r.readSpectrum(tmp.path("a.ms2").c_str(), s, F::ms2));
    EXPECT_EQ(s.startScan, 1);
    ASSERT_TRUE(r.readSpectrum(tmp.path("b.ms1").c_str(), s, F::ms1));
    EXPECT_EQ(s.startScan, 7);
    EXPECT_EQ(s.scanKind, ScanKind::MS1);
    EXPECT_STREQ(r.header().line(0), "from b\n");
    EXPECT_EQ(r.headerCount(), 1);
    EXPECT_FALSE(r.readSpectrum(nullptr, s, F::ms1));
}

TEST(ProgressPercent, FollowsThePositionInAFlatFile) {
    ScratchDir tmp;
    // Two spectra of 500 bytes each: after the first, half the file is read.
    std::string first = "S\t1\t1\t100\n";
    first += std::string(500 - first.size() - 1, 'D') + "\n";
    std::string second = "S\t2\t2\t100\n";
    second += std::string(500 - second.size() - 1, 'D') + "\n";
    std::string path = tmp.path("half.ms2");
    writeFile(path, first + second);
    SpectrumFileReader r;
    EXPECT_EQ(r.progressPercent(), -1);
    ScanSpectrum s;
    ASSERT_TRUE(r.readSpectrum(path.c_str(), s, F::ms2));
    EXPECT_EQ(r.flat->fileSize, 1000);
    EXPECT_EQ(r.progressPercent(), 50);
    ASSERT_TRUE(r.readSpectrum(nullptr, s, F::ms2));
    EXPECT_EQ(r.progressPercent(), 100);
    EXPECT_FALSE(r.readSpectrum(nullptr, s, F::ms2));
    EXPECT_EQ(r.progressPercent(), 100);

    std::string empty = tmp.path("empty.ms2");
    writeFile(empty, "");
    EXPECT_FALSE(r.readSpectrum(empty.c_str(), s, F::ms2));
    EXPECT_EQ(r.progressPercent(), 0);
}

TEST(KindFilter, HoldsTheLastKindSet) {
    SpectrumFileReader r;
    r.setKindFilter(ScanKind::MS1);
    r.setKindFilter(ScanKind::MS2);
    ASSERT_EQ(r.kindFilter.size(), 1u);
    EXPECT_TRUE(kindWanted(r.kindFilter, ScanKind::MS2));
    EXPECT_FALSE(kindWanted(r.kindFilter, ScanKind::MS1));
}

}  // namespace

// A data file that cannot be opened is told by its system reason before
// anything is printed; a RAW name is left to the vendor component.
TEST(OpenDataFile, UnopenableFileIsToldBeforeAnythingIsPrinted) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path("run.ms2"));
    struct Row {
        std::string path;
        OpenResult result;
        std::string stdoutText;
        std::string message;
    };
    const Row rows[] = {
        {dir.path("missing.txt"), OpenResult::cannotOpen, "",
         "Error! Cannot read the data file " + dir.path("missing.txt") + ": No such file or directory.\n"},
        {dir.path("missing.ms2"), OpenResult::cannotOpen, "",
         "Error! Cannot read the data file " + dir.path("missing.ms2") + ": No such file or directory.\n"},
        {dir.path("run.ms2"), OpenResult::cannotOpen, "",
         "Error! Cannot read the data file " + dir.path("run.ms2") + ": it is a folder.\n"},
        {dir.path("missing.raw"), OpenResult::unrecognized,
         "Thermo RAW files not suppored on this computer. Please check for Xcalibur installation.\n",
         "Error! Cannot read the data file " + dir.path("missing.raw") +
             ": RAW files cannot be read on this computer; convert it to mzML or mzXML first.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        QuietLog q;
        SpectrumFileReader r;
        r.log = &q.log;
        F format = F::unrecognized;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.openDataFile(row.path.c_str(), format), row.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.stdoutText);
        EXPECT_EQ(q.lines(), row.message);
        EXPECT_TRUE(q.log.failed);
    }
}
