/*
 * Drives mzML runs through SpectrumFileReader: a path opens a run and yields its first wanted
 * spectrum, and a null path yields the next one of the open run. The tests cover reading to the
 * end, switching runs halfway and failing to open, with the reader's mzml member and progress
 * telling whether a run is open.
 */
#include "mzml/MzmlFormat.h"

#include <gtest/gtest.h>

#include "mzml/MzmlReader.h"
#include "mzml_test_support.h"
#include "base/RunLog.h"
#include "front/SpectrumFileReader.h"
#include "OpenFailure.h"

TEST(MzmlFormat, ReadsTheRunThroughTheFront) {
    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS2);
    ScanSpectrum s;
    std::string path = dataPath("bsa_64.mzML");
    std::vector<int> scans;
    int lastPercent = 0;
    bool delivered = reader.readSpectrum(path.c_str(), s, SpectrumFileFormat::mzML);
    // The spectrum's scan number ends the loop, not the return value, so the two are checked
    // against each other: true with a scan, false with 0.
    while (s.startScan != 0) {
        EXPECT_TRUE(delivered);
        scans.push_back(s.startScan);
        int p = reader.progressPercent();
        EXPECT_GE(p, lastPercent);
        EXPECT_LE(p, 100);
        lastPercent = p;
        delivered = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML);
    }
    EXPECT_FALSE(delivered);
    EXPECT_EQ(scans, (std::vector<int>{505, 506, 508, 509, 510, 511, 513, 514, 515}));
    EXPECT_FALSE(reader.mzml);  // closed at the end
    // With the run closed, a null path has nothing to continue and must give the same answer
    // again.
    EXPECT_FALSE(reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML));
    EXPECT_EQ(s.startScan, 0);
}

TEST(MzmlFormat, APathReplacesTheOpenRun) {
    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS1);
    ScanSpectrum s;
    std::string a = dataPath("bsa_64.mzML"), b = dataPath("example.mzML.gz");
    ASSERT_TRUE(reader.readSpectrum(a.c_str(), s, SpectrumFileFormat::mzML));
    EXPECT_EQ(s.startScan, 507);
    EXPECT_GT(reader.progressPercent(), 0);
    // The run in a is still open here; the new path must drop it and start b at its first MS1
    // spectrum.
    ASSERT_TRUE(reader.readSpectrum(b.c_str(), s, SpectrumFileFormat::mzML));
    EXPECT_EQ(s.startScan, 1);
    ASSERT_TRUE(reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML));
    EXPECT_EQ(s.startScan, 2);
}

TEST(MzmlFormat, OpenFailureEndsTheRunWithStatusOne) {
    std::string notMzml = std::string(TARVEX_SOURCE_DIR) + "/examples/bsa.mzXML";
    std::string directory = std::string(TARVEX_SOURCE_DIR) + "/tests";
    struct Row {
        std::string path;
        const char* reason;
    } rows[] = {{"/no/such/run.mzML", "No such file or directory"},
                {notMzml, "it is no mzML document (no <mzML> or <indexedmzML> root)"},
                {directory, "Is a directory"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        RunLog log;
        SpectrumFileReader reader;
        expectOpenFailure(reader, log, row.path, SpectrumFileFormat::mzML, row.reason);
        EXPECT_FALSE(reader.mzml);
        EXPECT_EQ(reader.progressPercent(), -1);
    }
}
