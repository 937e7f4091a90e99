// The whole matching phase on a RAW data file read through a scripted
// component: what it prints, and the Pos and Neg files it writes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ScratchDir.h"
#include "assign/PrecursorMatcher.h"
#include "rawfile/ScriptedRawComponent.h"

namespace {

// Two persistent peptides: charge 2 with base peak 445.28 over scans 1-3
// (retention times 10.0 to 10.2), charge 3 with base peak 468.24 over scans
// 2-4 (10.1 to 10.3).
constexpr const char* kResults =
    "S\t1\t10.0\tlabel1\n"
    "P\t888.54544702\t2\t1000.0\t445.28\t444.0-447.0\t0.5\tpeptideA\t0.9\n"
    "S\t2\t10.1\tlabel2\n"
    "P\t888.54544702\t2\t3000.0\t445.28\t444.0-447.0\t0.5\tpeptideA\t0.9\n"
    "P\t1400.70000000\t3\t500.0\t468.24\t467.0-470.0\t0.5\tpeptideB\t0.8\n"
    "S\t3\t10.2\tlabel3\n"
    "P\t888.54544702\t2\t2000.0\t445.28\t444.0-447.0\t0.5\tpeptideA\t0.9\n"
    "P\t1400.70000000\t3\t700.0\t468.24\t467.0-470.0\t0.5\tpeptideB\t0.8\n"
    "S\t4\t10.3\tlabel4\n"
    "P\t1400.70000000\t3\t600.0\t468.24\t467.0-470.0\t0.5\tpeptideB\t0.8\n";

ScriptedScan scan(const char* filter, double rt, std::vector<double> masses,
                  std::map<std::string, RawTrailerValue, std::less<>> trailers = {}) {
    ScriptedScan s;
    s.filter = filter;
    s.retentionTime = rt;
    s.masses = std::move(masses);
    s.trailers = std::move(trailers);
    s.header = {2500.5, s.masses.empty() ? 0 : s.masses[0], 1250.25};
    return s;
}

// "run.raw": MS2 scans among scans of every other kind.
std::shared_ptr<RawScript> runScript() {
    auto script = std::make_shared<RawScript>();
    ScriptedRawFile& f = script->files["run.raw"];
    const std::map<std::string, RawTrailerValue, std::less<>> conversions = {
        {"Ion Injection Time (ms):", trailerNumber(35.5)},
        {"Conversion Parameter A:", trailerNumber(-0.5)},
        {"Conversion Parameter B:", trailerNumber(2.25)}};
    f.scans[1] = scan("FTMS + p NSI Full ms [400.00-2000.00]", 10.0, {445.28, 3000.0});
    // Matches the charge 2 peptide by the wide test.
    f.scans[2] = scan("ITMS + c NSI d Full ms2 445.30@cid35.00 [110.00-905.00]", 10.05,
                      {200.125, 12.5, 480.5, 1234.56}, conversions);
    f.scans[3] = scan("ITMS + c NSI d Full ms3 600.20@cid35.00 400.10@cid35.00 [100.00-1000.00]", 10.06,
                      {150.0, 5.0});
    // No peptide near 600: Neg, with the charges 2 and 3 it was read with.
    f.scans[4] = scan("ITMS + c NSI d Full ms2 600.00@cid35.00 [160.00-1215.00]", 10.1,
                      {300.0, 20.0, 700.0, 0.4});
    f.scans[5] = scan("+ c NSI Z ms [445.00-455.00]", 10.12, {445.3, 100.0});
    // The charge 3 peptide's base peak: found by both tests, counted once.
    f.scans[6] = scan("ITMS + c NSI d Full ms2 468.24@cid35.00 [125.00-1415.00]", 10.2,
                      {250.0, 7.0, 900.25, 200.0});
    // Out of every elution window: Neg with its trailer charge.
    f.scans[7] = scan("ITMS + c NSI d Full ms2 500.26@cid35.00 [135.00-1010.00]", 30.0, {410.0, 9.0},
                      {{"Charge State:", trailerNumber(2)}, {"Monoisotopic M/Z:", trailerNumber(500.25)}});
    f.scans[8] = scan("+ c NSI SRM ms2 500.000@cid30.00 [300.000-301.000]", 10.2, {300.5, 3.0});
    // Singly charged (no peak at 720 or above): Neg with charge 1.
    f.scans[9] = scan("ITMS + c NSI d Full ms2 700.00@cid35.00 [190.00-1415.00]", 10.1, {650.0, 2.0});
    f.lastScan = 9;
    return script;
}

struct PhaseRun {
    std::string stdoutText;
    std::string pos;
    std::string neg;
    bool outputsExist = false;
    bool failed = false;
};

// Runs the three phases in one scratch folder on "run.raw" with the default
// settings, as the driver does; the script's "run.raw" stands in that folder.
PhaseRun runPhases(RawScript* script) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-raw-XXXXXX").string();
    std::filesystem::path folder = mkdtemp(pattern.data());
    std::ofstream(folder / "run.qv", std::ios::binary) << kResults;
    std::string data = (folder / "run.raw").string();
    if (script) script->files = {{data, script->files["run.raw"]}};
    std::string posPath = (folder / "pos.ms2").string();
    std::string negPath = (folder / "neg.ms2").string();
    PhaseRun run;
    int status = 0;
    testing::internal::CaptureStdout();
    {
        PrecursorMatcher matcher;
        RunLog log;
        matcher.log = &log;
        EXPECT_TRUE(matcher.readResultsFile((folder / "run.qv").c_str()));
        matcher.findPersistentPeptides();
        status = matcher.matchSpectra(data.c_str(), posPath.c_str(), negPath.c_str());
    }
    run.stdoutText = testing::internal::GetCapturedStdout();
    run.outputsExist = std::filesystem::exists(posPath) || std::filesystem::exists(negPath);
    run.pos = readFile(posPath);
    run.neg = readFile(negPath);
    run.failed = status != 0;
    std::filesystem::remove_all(folder);
    return run;
}

std::string report(int neg, int pos, int single, int multi, int doublesTotal, const int charges[10]) {
    std::string out = std::to_string(neg) + " scans had no visible parental distribution.\n" +
                      std::to_string(single) + " scans had a single parental distribution.\n" +
                      std::to_string(multi) + " scans had multiple possible parental distributions.\n" +
                      "\nScan:\tNeg\tPos\n" + std::to_string(neg + pos) + "\t" + std::to_string(neg) + "\t" +
                      std::to_string(pos) + "\n\nUnknown charge: " + std::to_string(charges[0]) + "\n";
    for (int z = 1; z <= 9; ++z) out += "+" + std::to_string(z) + ": " + std::to_string(charges[z]) + "\n";
    return out + std::to_string(single) + " singles and " + std::to_string(doublesTotal) + " doubles total.\n";
}

// The written scans, matched (2 and 6) and not (4, 7 and 9).
constexpr const char* kHeader = "H\tFileGenerator\tTarvex v1.25\n";
constexpr const char* kScan2 =
    "S\t2\t2\t445.3000\n"
    "I\tRTime\t10.0500\n"
    "I\tBPI\t1250.25\n"
    "I\tBPM\t200.1250\n"
    "I\tConvA\t-0.5000\n"
    "I\tConvB\t2.2500\n"
    "I\tTIC\t2500.50\n"
    "I\tIIT\t35.5000\n"
    "I\tEZ\t2\t889.5527\t10.1000\t6000.0\n"
    "Z\t2\t889.5527\n"
    "200.1250 12.5\n"
    "480.5000 1234.6\n";
constexpr const char* kScan6 =
    "S\t6\t6\t468.2400\n"
    "I\tRTime\t10.2000\n"
    "I\tBPI\t1250.25\n"
    "I\tBPM\t250.0000\n"
    "I\tTIC\t2500.50\n"
    "I\tEZ\t3\t1401.7073\t10.2000\t1800.0\n"
    "Z\t3\t1401.7073\n"
    "250.0000 7\n"
    "900.2500 200\n";
constexpr const char* kScan4 =
    "S\t4\t4\t600.0000\n"
    "I\tRTime\t10.1000\n"
    "I\tBPI\t1250.25\n"
    "I\tBPM\t300.0000\n"
    "I\tTIC\t2500.50\n"
    "Z\t2\t1198.9927\n"
    "Z\t3\t1797.9854\n"
    "300.0000 20\n"
    "700.0000 0\n";
constexpr const char* kScan7 =
    "S\t7\t7\t500.2600\n"
    "I\tRTime\t30.0000\n"
    "I\tBPI\t1250.25\n"
    "I\tBPM\t410.0000\n"
    "I\tTIC\t2500.50\n"
    "Z\t2\t999.4927\n"
    "410.0000 9\n";
constexpr const char* kScan9 =
    "S\t9\t9\t700.0000\n"
    "I\tRTime\t10.1000\n"
    "I\tBPI\t1250.25\n"
    "I\tBPM\t650.0000\n"
    "I\tTIC\t2500.50\n"
    "Z\t1\t700.0000\n"
    "650.0000 2\n";

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

constexpr const char* kPhaseStart =
    "Persistent PIDs: 2\n"
    "After removing contaminants: 2\n"
    "From range 600 to 8000: 2\n"
    "Sorting Quenvar results...Done!\n"
    "Building lookup table...Done!\n"
    "Matching MS/MS...0";

}  // namespace

TEST(RawMatchPhase, PosAndNegFromAScriptedRawFile) {
    auto script = runScript();
    ScriptInstalled installed(script);
    PhaseRun run = runPhases(script.get());
    const int charges[10] = {3, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    // Progress is asked after the next spectrum was read: scans 4, 6, 7 and 9
    // of 9, then -1 once the file is closed at the end.
    EXPECT_EQ(run.stdoutText, std::string(kPhaseStart) + "\b44\b\b66\b\b77\b\b100Done!\n" +
                                  report(3, 2, 2, 0, 0, charges));
    EXPECT_EQ(run.pos, concat({kHeader, kScan2, kScan6}));
    EXPECT_EQ(run.neg, concat({kHeader, kScan4, kScan7, kScan9}));
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(script->callsOnClosedFile, 0);
    EXPECT_EQ(std::count(script->calls.begin(), script->calls.end(), "closeFile"), 1);
}

TEST(RawMatchPhase, ComponentFailureEndsTheInputAndTheRunFails) {
    auto script = runScript();
    script->failOperation = "getMassList";
    script->failScan = 6;
    script->failCode = -3;
    ScriptInstalled installed(script);
    PhaseRun run = runPhases(script.get());
    const int charges[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(run.stdoutText, std::string(kPhaseStart) + "\b44" +
                                  "Error - RAW component operation getMassList failed with code -3 at scan 6.\n" +
                                  "Done!\n" + report(1, 1, 1, 0, 0, charges));
    // What was read before the failure is written.
    EXPECT_EQ(run.pos, concat({kHeader, kScan2}));
    EXPECT_EQ(run.neg, concat({kHeader, kScan4}));
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(std::count(script->calls.begin(), script->calls.end(), "closeFile"), 1);
}

// A data file that cannot be read stops the phase before any output is made.
TEST(RawMatchPhase, WithoutTheComponentRawFilesAreRefused) {
    PhaseRun run = runPhases(nullptr);
    EXPECT_EQ(run.stdoutText,
              "Persistent PIDs: 2\nAfter removing contaminants: 2\nFrom range 600 to 8000: 2\n"
              "Thermo RAW files not suppored on this computer. Please check for Xcalibur installation.\n");
    EXPECT_FALSE(run.outputsExist);
    EXPECT_TRUE(run.failed);
}
