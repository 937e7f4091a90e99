/*
 * Compares the MGF header and spectrum blocks, as whole strings, with the expected text. Two
 * settings choose the form: mgfChargeBlocks gives one block per charge state instead of one per
 * spectrum, and mgfAnnotation.on switches to richer titles and extra lines. Spectra come mostly
 * from spectrumWith, and the expected peak lines from peakLines, so that most tests depend on the
 * block layout and not on how peaks are formatted.
 */
#include "flat/MgfWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flat/WriteSettings.h"
#include "flat/TextFormat.h"

namespace {

// Charge states keep the order given, which matters because titles depend on it. An empty list is
// allowed. Two peaks share the m/z 500.25 on purpose: both must come out as lines of their own.
ScanSpectrum spectrumWith(const std::vector<ChargeState>& charges) {
    ScanSpectrum s;
    s.startScan = 120;
    s.endScan = 120;
    s.retentionTime = 25.5f;
    s.precursorMz = 650.3;
    s.scanKind = ScanKind::MS2;
    for (const ChargeState& z : charges) s.addChargeState(z.charge, z.mass);
    s.addPeak(500.25, 1234.56f);
    s.addPeak(500.25, 200.0f);
    s.addPeak(612.126, 0.4f);
    return s;
}

// Peak lines inside blocks are the text writer's, with the same settings.
std::string peakLines(const ScanSpectrum& s, const WriteSettings& settings) {
    std::string out;
    writePeakLines(out, s, settings);
    return out;
}

TEST(MgfWriter, HeaderOfEachLayout) {
    WriteSettings settings;
    std::string out;
    writeMgfHeader(out, settings);
    // With one block per spectrum the file-level CHARGE line supplies the charges for blocks that
    // carry none. With charge blocks each block states its own, so the line is dropped.
    EXPECT_EQ(out, "COM=Generated in the Lumora\nCHARGE=2+ and 3+\n");
    settings.mgfChargeBlocks = true;
    out.clear();
    writeMgfHeader(out, settings);
    EXPECT_EQ(out, "COM=Generated in the Lumora\n");
}

TEST(MgfWriter, OneBlockPerChargeState) {
    WriteSettings settings;
    settings.mgfChargeBlocks = true;
    const ScanSpectrum s = spectrumWith({{2, 650.3}, {3, 433.9}});
    const std::string peaks = peakLines(s, settings);
    // Text already in the string must survive, since the writer appends to it.
    std::string out = "before\n";
    writeMgfBlocks(out, settings, s);
    // PEPMASS is the mass of the charge state here, not precursorMz: the second block has 433.9
    // although the spectrum says 650.3. The number after the charge in the title counts the blocks
    // from 0.
    EXPECT_EQ(out, "before\n"
                   "BEGIN IONS\nPEPMASS=650.300000\nCHARGE=2+\nTITLE=test.120.120.2 0 25.5000\n" +
                       peaks +
                       "END IONS\n"
                       "BEGIN IONS\nPEPMASS=433.900000\nCHARGE=3+\nTITLE=test.120.120.3 1 25.5000\n" +
                       peaks + "END IONS\n");

    out.clear();
    writeMgfBlocks(out, settings, spectrumWith({}));
    EXPECT_EQ(out, "");  // no charge state, no block
}

TEST(MgfWriter, OneBlockPerSpectrum) {
    struct Row {
        const char* name;
        std::vector<ChargeState> charges;
        std::string chargeLine;
        std::string titleCharge;
    };
    // The title takes the first charge, or 0 if there is none. A CHARGE line appears just when the
    // sole charge is 1, which the header's 2+ and 3+ does not cover; {1, 2} gets no line. PEPMASS
    // stays at precursorMz in all rows, whatever the masses of the charge states.
    const std::vector<Row> rows = {
        {"singly charged", {{1, 800.0}}, "CHARGE=1+\n", "1"},
        {"one other charge", {{2, 1001.1}}, "", "2"},
        {"two charges, the first named", {{3, 700.0}, {1, 2098.0}}, "", "3"},
        {"charge 1 among two", {{1, 800.0}, {2, 400.5}}, "", "1"},
        {"no charge state names charge 0", {}, "", "0"},
        {"negative charge", {{-2, 10.0}}, "", "-2"},
    };
    WriteSettings settings;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScanSpectrum s = spectrumWith(row.charges);
        std::string out;
        writeMgfBlocks(out, settings, s);
        EXPECT_EQ(out, "BEGIN IONS\nPEPMASS=650.300000\n" + row.chargeLine + "TITLE=test.120.120." + row.titleCharge +
                           " 0 25.5000\n" + peakLines(s, settings) + "END IONS\n");
    }
}

TEST(MgfWriter, NumbersAsPrintfPrintsThem) {
    struct Row {
        double precursor;
        float retentionTime;
        int startScan;
        int endScan;
        std::string pepmass;
        std::string title;
    };
    // Edge values for the fixed decimals. 3599.99995f has no float of its own and is stored as
    // 3600. 1e20 needs 28 characters, so a short number buffer would not hold it. The smallest int
    // is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const std::vector<Row> rows = {
        {1234.56789049, 0.0f, 1, 1, "1234.567890", "test.1.1.0 0 0.0000"},
        {0.0000005, 3599.99995f, 7, 9, "0.000000", "test.7.9.0 0 3600.0000"},
        {-12.5, -1.25f, -3, 0, "-12.500000", "test.-3.0.0 0 -1.2500"},
        {1e20, 0.12345f, 2147483647, -2147483647 - 1, "100000000000000000000.000000",
         "test.2147483647.-2147483648.0 0 0.1235"},
    };
    WriteSettings settings;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pepmass);
        // No peaks and no charge states are added, so the block ends right after the title and the
        // title charge is 0.
        ScanSpectrum s;
        s.precursorMz = row.precursor;
        s.retentionTime = row.retentionTime;
        s.startScan = row.startScan;
        s.endScan = row.endScan;
        std::string out;
        writeMgfBlocks(out, settings, s);
        EXPECT_EQ(out, "BEGIN IONS\nPEPMASS=" + row.pepmass + "\nTITLE=" + row.title + "\nEND IONS\n");
    }
}

// With the text writer linked, the peak lines follow its number rule and the
// writing object's precisions.
TEST(MgfWriter, PeakLinesFollowTheSettings) {
    WriteSettings settings;
    const ScanSpectrum s = spectrumWith({{2, 650.3}});
    // The peak lines are spelled out below, so this test needs real ones. The other tests compare
    // with peakLines and hold even if it returns nothing.
    if (peakLines(s, settings).empty()) GTEST_SKIP() << "the text writer's peak lines are not in this build";
    std::string out;
    writeMgfBlocks(out, settings, s);
    // Default settings give four decimals for m/z and one for intensity: 1234.56 becomes 1234.6.
    // The whole number 200 loses its decimal, and 0.4 is expected as plain 0.
    EXPECT_EQ(out, "BEGIN IONS\nPEPMASS=650.300000\nTITLE=test.120.120.2 0 25.5000\n"
                   "500.2500 1234.6\n500.2500 200\n612.1260 0\nEND IONS\n");
    // With 2 and 0 decimals 612.126 rounds to 612.13 and 1234.56 to 1235. Charge blocks are
    // switched on too, hence the added CHARGE line.
    settings.mzPrecision = 2;
    settings.intensityPrecision = 0;
    settings.mgfChargeBlocks = true;
    out.clear();
    writeMgfBlocks(out, settings, s);
    EXPECT_EQ(out, "BEGIN IONS\nPEPMASS=650.300000\nCHARGE=2+\nTITLE=test.120.120.2 0 25.5000\n"
                   "500.25 1235\n500.25 200\n612.13 0\nEND IONS\n");
}

}  // namespace

namespace {

void annotate(WriteSettings& settings, bool chargeBlocks) {
    settings.mgfChargeBlocks = chargeBlocks;
    settings.mgfAnnotation.on = true;
    settings.mgfAnnotation.run = "run1";
    settings.mgfAnnotation.dataName = "run1.ms2";
    settings.mgfAnnotation.secondsPerTimeUnit = 60;
}

TEST(MgfWriter, AnnotatedHeaderHasNoFileChargeLine) {
    for (bool blocks : {false, true}) {
        WriteSettings settings;
        annotate(settings, blocks);
        std::string out;
        writeMgfHeader(out, settings);
        EXPECT_EQ(out, "COM=Generated in the Lumora\n");
    }
}

// Assigned charges: one block each, titles unique even when two candidates
// share a charge; retention time converted to seconds.
TEST(MgfWriter, AnnotatedBlockPerAssignedCharge) {
    WriteSettings settings;
    annotate(settings, true);
    // The third state repeats charge 2 with another mass. Its title would equal the first one's,
    // so it must gain the Candidate part.
    ScanSpectrum s = spectrumWith({{2, 650.3}, {3, 433.9}, {2, 651.25}});
    // A set precursor intensity follows the mass on the PEPMASS line; the next test leaves it
    // unset and expects the mass alone.
    s.precursorIntensity = 5000.5f;
    const std::string peaks = peakLines(s, settings);
    std::string out;
    writeMgfBlocks(out, settings, s);
    const std::string head = "TITLE=run1.120.120.";
    // nativeId is not set on this spectrum, so the title falls back to scan= and the start scan.
    const std::string tail = " File:\"run1.ms2\", NativeID:\"scan=120\"";
    EXPECT_EQ(out, "BEGIN IONS\n" + head + "2" + tail + "\nRTINSECONDS=1530\nSCANS=120\nPEPMASS=650.300000 5000.5\n"
                   "CHARGE=2+\n" + peaks + "END IONS\n"
                   "BEGIN IONS\n" + head + "3" + tail + "\nRTINSECONDS=1530\nSCANS=120\nPEPMASS=433.900000 5000.5\n"
                   "CHARGE=3+\n" + peaks + "END IONS\n"
                   "BEGIN IONS\n" + head + "2" + tail + ", Candidate:\"2\"\nRTINSECONDS=1530\nSCANS=120\n"
                   "PEPMASS=651.250000 5000.5\nCHARGE=2+\n" + peaks + "END IONS\n");
}

// Spectra with their own charges: one block, the charges as read.
TEST(MgfWriter, AnnotatedBlockWithOwnCharges) {
    struct Row {
        std::vector<ChargeState> charges;
        const char* titleCharge;
        const char* chargeLine;
    };
    // The title names a charge when there is exactly one; none or several give 0, unlike the plain
    // layout, which takes the first. Several charges share one CHARGE line joined by "and", and
    // their masses are not written.
    const Row rows[] = {
        {{}, "0", ""},
        {{{2, 1299.6}}, "2", "CHARGE=2+\n"},
        {{{2, 1299.6}, {3, 1948.9}}, "0", "CHARGE=2+ and 3+\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chargeLine);
        WriteSettings settings;
        annotate(settings, false);
        // Times are already in seconds here, so 25.5 stays 25.5.
        settings.mgfAnnotation.secondsPerTimeUnit = 1;
        ScanSpectrum s = spectrumWith(row.charges);
        s.nativeId = "controllerType=0 controllerNumber=1 scan=120";
        std::string out;
        writeMgfBlocks(out, settings, s);
        EXPECT_EQ(out, std::string("BEGIN IONS\nTITLE=run1.120.120.") + row.titleCharge +
                           " File:\"run1.ms2\", NativeID:\"controllerType=0 controllerNumber=1 scan=120\"\n"
                           "RTINSECONDS=25.5\nSCANS=120\nPEPMASS=650.300000\n" +
                           row.chargeLine + peakLines(s, settings) + "END IONS\n");
    }
}

TEST(MgfWriter, RunNameIsTheFileNameWithoutExtensions) {
    // Both extensions go, not just the last. A leading dot belongs to the name, so .hidden.ms2
    // gives .hidden and not an empty run name.
    EXPECT_EQ(mgfRunName("/data/x/run1.mzML.gz"), "run1");
    EXPECT_EQ(mgfRunName("run2"), "run2");
    EXPECT_EQ(mgfRunName("a/.hidden.ms2"), ".hidden");
}

}  // namespace
