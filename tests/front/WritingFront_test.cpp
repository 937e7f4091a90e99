// The writing front: creating files with the header of their format,
// appending, refusals, and outputs that cannot be written.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/RunLog.h"
#include "front/SpectrumFileReader.h"
#include "spectra/TestFiles.h"

namespace {

using F = SpectrumFileFormat;

ScanSpectrum spectrum(int scan) {
    ScanSpectrum s;
    s.scanKind = ScanKind::MS2;
    s.startScan = s.endScan = scan;
    s.precursorMz = 400 + scan;
    s.addChargeState(2, 2 * (400 + scan) - 1.00727649);
    s.addPeak(100 + scan, 10.0f * float(scan));
    return s;
}

SpectrumBatch batchOf(int first, int count) {
    SpectrumBatch b;
    for (int i = 0; i < count; ++i) b.addSpectrum(spectrum(first + i));
    return b;
}

std::int32_t int32At(const std::string& bytes, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A log that keeps its lines to itself, for writers under test.
struct QuietLog {
    RunLog log;
    QuietLog() { log.channel = std::tmpfile(); }
    ~QuietLog() { std::fclose(log.channel); }
    std::string last() const { return log.messages.empty() ? std::string() : log.messages.back(); }
};

template <class Fn>
std::string stdoutOf(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(WriteSpectrumFile, TextFileGetsOneHLinePerFilledSlot) {
    ScratchDir tmp;
    SpectrumBatch b;
    b.header.setLine(0, "Extractor\tTest\n");
    b.header.setLine(5, "FileGenerator\tTarvex v1.25\n");
    SpectrumFileReader w;
    std::string path = tmp.path("out.ms2");
    writeFile(path, "old content that must go\n");
    EXPECT_EQ(stdoutOf([&] { w.writeSpectrumFile(path.c_str(), b, F::ms2); }), "");
    EXPECT_EQ(readFile(path), "H\tExtractor\tTest\nH\tFileGenerator\tTarvex v1.25\n");

    SpectrumBatch two = batchOf(1, 2);
    two.header = b.header;
    w.writeSpectrumFile(path.c_str(), two, F::ms2);
    EXPECT_EQ(readFile(path),
              "H\tExtractor\tTest\nH\tFileGenerator\tTarvex v1.25\n"
              "S\t1\t1\t401.0000\nZ\t2\t800.9927\n101.0000 10\n"
              "S\t2\t2\t402.0000\nZ\t2\t802.9927\n102.0000 20\n");
}

TEST(WriteSpectrumFile, BinaryFilesBeginWithCodeVersionAndHeaderBlock) {
    struct Row {
        F format;
        std::int32_t code;
    };
    const Row rows[] = {{F::bms1, 1}, {F::cms1, 2}, {F::bms2, 3}, {F::cms2, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        ScratchDir tmp;
        SpectrumBatch b;
        b.header.setLine(0, "a long line of header text\n");
        b.header.setLine(0, "short\n");  // the bytes after the terminator are written as zeros
        b.header.setLine(15, "last\n");
        SpectrumFileReader w;
        std::string path = tmp.path("out.bin");
        w.writeSpectrumFile(path.c_str(), b, row.format);
        std::string bytes = readFile(path);
        ASSERT_EQ(bytes.size(), 2056u);
        EXPECT_EQ(int32At(bytes, 0), row.code);
        EXPECT_EQ(int32At(bytes, 4), 3);
        std::string slot0(128, '\0');
        std::memcpy(slot0.data(), "short\n", 6);
        EXPECT_EQ(bytes.substr(8, 128), slot0);
        EXPECT_EQ(bytes.substr(8 + 15 * 128, 6), std::string("last\n\0", 6));
        EXPECT_EQ(bytes.substr(8 + 128, 14 * 128), std::string(14 * 128, '\0'));
    }
}

TEST(WriteSpectrumFile, Refusals) {
    struct Row {
        F format;
        const char* message;
    };
    const Row rows[] = {
        {F::mzXML, "Cannot write mzXML or mzData formats. Nothing written.\n"},
        {F::mzData, "Cannot write mzXML or mzData formats. Nothing written.\n"},
        {F::mzML, "Cannot write mzXML or mzData formats. Nothing written.\n"},
        {F::psm, ""},
        {F::msmat, "Unknown file format. Nothing written.\n"},
        {F::raw, "Unknown file format. Nothing written.\n"},
        {F::sqlite3, "Unknown file format. Nothing written.\n"},
        {F::unrecognized, "Unknown file format. Nothing written.\n"},
        {SpectrumFileFormat(77), "Unknown file format. Nothing written.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.format));
        ScratchDir tmp;
        std::string existing = tmp.path("keep.mzXML");
        writeFile(existing, "<mzXML/>");
        std::string fresh = tmp.path("new.psm");
        SpectrumFileReader w;
        EXPECT_EQ(stdoutOf([&] { w.writeSpectrumFile(existing.c_str(), batchOf(1, 2), row.format); }), row.message);
        EXPECT_EQ(readFile(existing), "<mzXML/>");
        EXPECT_EQ(stdoutOf([&] { w.writeSpectrumFile(fresh.c_str(), batchOf(1, 2), row.format); }), row.message);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
    SpectrumFileReader w;
    EXPECT_EQ(stdoutOf([&] {
                  w.writeSpectrumFile(nullptr, batchOf(1, 1), F::ms2);
                  w.appendSpectra(nullptr, batchOf(1, 1));
                  w.appendSpectraAs(nullptr, batchOf(1, 1), F::ms2);
              }),
              "");
}

TEST(AppendSpectra, TextAppendsFollowTheHeaderInOrder) {
    ScratchDir tmp;
    SpectrumBatch all = batchOf(1, 5);
    all.header.setLine(0, "Extractor\tTest\n");
    std::string whole = tmp.path("whole.ms2"), parts = tmp.path("parts.ms2");
    SpectrumFileReader w;
    w.writeSpectrumFile(whole.c_str(), all, F::ms2);

    SpectrumBatch empty;
    empty.header = all.header;
    w.writeSpectrumFile(parts.c_str(), empty, F::ms2);
    w.appendSpectra(parts.c_str(), batchOf(1, 3));
    w.appendSpectra(parts.c_str(), SpectrumBatch());  // an empty batch writes nothing
    w.appendSpectra(parts.c_str(), batchOf(4, 2));
    EXPECT_EQ(readFile(parts), readFile(whole));
}

TEST(AppendSpectra, ATextFileThatDoesNotExistIsCreatedWithoutHeader) {
    ScratchDir tmp;
    std::string path = tmp.path("new.MS2");
    SpectrumFileReader w;
    SpectrumBatch b = batchOf(3, 1);
    b.header.setLine(0, "not written\n");
    EXPECT_EQ(stdoutOf([&] { w.appendSpectra(path.c_str(), b); }), "");
    EXPECT_EQ(readFile(path), "S\t3\t3\t403.0000\nZ\t2\t804.9927\n103.0000 30\n");
}

TEST(AppendSpectra, FormatsThatCannotBeDetectedOrAppended) {
    ScratchDir tmp;
    SpectrumFileReader w;
    std::string missing = tmp.path("pos.bms2");
    EXPECT_EQ(stdoutOf([&] { w.appendSpectra(missing.c_str(), batchOf(1, 1)); }),
              "Error! Cannot open file to check file format.\n"
              "Cannot append file: unknown or unsupported file type.\n");
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A name the detection does not know, over a text file: refused.
    std::string noDot = tmp.path("ms2");
    writeFile(noDot, "H\tx\n");
    EXPECT_EQ(stdoutOf([&] { w.appendSpectra(noDot.c_str(), batchOf(1, 1)); }),
              "Cannot append file: unknown or unsupported file type.\n");
    EXPECT_EQ(readFile(noDot), "H\tx\n");
    for (const char* name : {"x.mzXML", "x.raw", "x.psm"}) {
        std::string p = tmp.path(name);
        std::string said = stdoutOf([&] { w.appendSpectra(p.c_str(), batchOf(1, 1)); });
        EXPECT_NE(said.find("Cannot append file: unknown or unsupported file type.\n"), std::string::npos) << name;
        EXPECT_FALSE(std::filesystem::exists(p));
    }

    // In the format the caller created the file with, the same name works.
    EXPECT_EQ(stdoutOf([&] { w.appendSpectraAs(noDot.c_str(), batchOf(1, 1), F::ms2); }), "");
    EXPECT_EQ(readFile(noDot), "H\tx\nS\t1\t1\t401.0000\nZ\t2\t800.9927\n101.0000 10\n");
    EXPECT_EQ(stdoutOf([&] { w.appendSpectraAs(noDot.c_str(), batchOf(1, 1), F::mzXML); }),
              "Cannot append file: unknown or unsupported file type.\n");
}

TEST(AppendSpectra, BinaryFilesMustHoldRecordsOfTheSameLayout) {
    ScratchDir tmp;
    auto header = [](std::int32_t code, std::int32_t version) {
        std::string s(2056, '\0');
        std::memcpy(s.data(), &code, 4);
        std::memcpy(s.data() + 4, &version, 4);
        return s;
    };
    struct Row {
        std::int32_t code, version;
        F as;
        std::string message;  // on standard output
        WriteResult result;
    };
    const std::string refusal = "Cannot append file: unknown or unsupported file type.\n";
    const Row rows[] = {
        {3, 3, F::bms2, "", WriteResult::written},   {1, 3, F::bms2, "", WriteResult::written},
        {4, 3, F::cms2, "", WriteResult::written},   {3, 2, F::bms2, "", WriteResult::failed},
        {4, 1, F::cms2, "", WriteResult::failed},    {3, 3, F::cms2, refusal, WriteResult::refused},
        {4, 3, F::bms2, refusal, WriteResult::refused}, {9, 3, F::bms2, refusal, WriteResult::refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + " " + std::to_string(row.version));
        std::string path = tmp.path("out");
        writeFile(path, header(row.code, row.version));
        QuietLog quiet;
        SpectrumFileReader w;
        w.log = &quiet.log;
        WriteResult result = WriteResult::written;
        EXPECT_EQ(stdoutOf([&] { result = w.appendSpectraAs(path.c_str(), batchOf(1, 2), row.as); }), row.message);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(quiet.log.failed, row.result == WriteResult::failed);
        if (row.result == WriteResult::failed) {
            EXPECT_EQ(quiet.last(), "Error! Cannot append to " + path + ": its binary records are of version " +
                                        std::to_string(row.version) + ", not 3.");
        }
        if (row.result != WriteResult::written) {
            EXPECT_EQ(readFile(path).size(), 2056u);
        }
    }
    // With detection, the version check holds as well.
    std::string old = tmp.path("old.bms2");
    writeFile(old, header(3, 2));
    QuietLog quiet;
    SpectrumFileReader w;
    w.log = &quiet.log;
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(w.appendSpectra(old.c_str(), batchOf(1, 2)), WriteResult::failed); }), "");
    EXPECT_EQ(readFile(old).size(), 2056u);
}

// Write errors go to the log (standard error), under the output's name when
// the writer writes a stand-in file, never to standard output.
TEST(OutputFailures, AFileThatCannotBeCreatedIsNamedOnceAndLeftAlone) {
    ScratchDir tmp;
    std::string path = tmp.path("missing-folder/pos.ms2");
    QuietLog quiet;
    SpectrumFileReader w;
    w.log = &quiet.log;
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(w.writeSpectrumFile(path.c_str(), batchOf(1, 1), F::ms2), WriteResult::failed); }),
              "");
    EXPECT_EQ(quiet.last(), "Error! Cannot write file " + path + ": No such file or directory.");
    EXPECT_TRUE(quiet.log.failed);
    std::filesystem::create_directory(tmp.path("missing-folder"));
    EXPECT_EQ(stdoutOf([&] {
                  EXPECT_EQ(w.appendSpectraAs(path.c_str(), batchOf(2, 1), F::ms2), WriteResult::failed);
                  EXPECT_EQ(w.appendSpectra(path.c_str(), batchOf(3, 1)), WriteResult::failed);
                  EXPECT_EQ(w.writeSpectrumFile(path.c_str(), batchOf(1, 1), F::ms2), WriteResult::failed);
              }),
              "");
    EXPECT_EQ(quiet.log.messages.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Another writer object is not held back by this one's failure.
    SpectrumFileReader other;
    EXPECT_EQ(other.appendSpectraAs(path.c_str(), batchOf(2, 1), F::ms2), WriteResult::written);
    EXPECT_TRUE(std::filesystem::exists(path));

    // A stand-in file's failure is told under the output's own name.
    SpectrumFileReader standIn;
    standIn.log = &quiet.log;
    standIn.outputName = "pos.ms2";
    EXPECT_EQ(standIn.writeSpectrumFile(tmp.path("none/.pos.ms2.tmp").c_str(), batchOf(1, 1), F::ms2),
              WriteResult::failed);
    EXPECT_EQ(quiet.last(), "Error! Cannot write file pos.ms2: No such file or directory.");
}

TEST(OutputFailures, AFullDiskIsNoticed) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string full = "Error! Cannot write file /dev/full: No space left on device.";
    for (F format : {F::ms2, F::bms2}) {
        QuietLog quiet;
        SpectrumFileReader w;
        w.log = &quiet.log;
        SpectrumBatch b = batchOf(1, 3);
        b.header.setLine(0, "Extractor\tTest\n");
        EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(w.writeSpectrumFile("/dev/full", b, format), WriteResult::failed); }), "");
        EXPECT_EQ(quiet.last(), full);
        EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(w.appendSpectraAs("/dev/full", b, format), WriteResult::failed); }), "");
        EXPECT_EQ(quiet.log.messages.size(), 1u);
    }
    QuietLog quiet;
    SpectrumFileReader w;
    w.log = &quiet.log;
    EXPECT_EQ(w.appendSpectraAs("/dev/full", batchOf(1, 600), F::ms2), WriteResult::failed);
    EXPECT_EQ(quiet.last(), full);
    EXPECT_TRUE(quiet.log.failed);
}

}  // namespace
