/*
 * Tests how SpectrumFileReader reads RAW files, using a scripted component that serves prepared
 * scans and records the calls made to it. A typical test builds a RawScript, installs it before
 * creating the reader, then reads once with a path and afterwards with nullptr to walk on. It
 * checks both the delivered record and the call log, so the order of component calls and the
 * closing of files are fixed here too. A startScan of 0 marks the end of reading, after the last
 * scan as well as after a failure. The run log's failed flag outlives a single test, so tests that
 * provoke failures reset it.
 */
#include "rawfile/RawReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "rawfile/RawInput.h"
#include "rawfile/ScriptedRawComponent.h"
#include "base/RunLog.h"
#include "front/SpectrumFileReader.h"

namespace {

// The line alone decides the scan kind and the precursor m/z. For kMs2 the precursor is 445.30;
// for kMs3 it is the second one, 400.10, not 600.20. kOther matches none of the known patterns and
// yields NotSet.
constexpr const char* kMs1 = "FTMS + p NSI Full ms [400.00-2000.00]";
constexpr const char* kMs2 = "ITMS + c NSI d Full ms2 445.30@cid35.00 [110.00-905.00]";
constexpr const char* kMs3 = "ITMS + c NSI d Full ms3 600.20@cid35.00 400.10@cid35.00 [100.00-1000.00]";
constexpr const char* kZs = "+ c NSI Z ms [445.00-455.00]";
constexpr const char* kUzs = "+ c NSI u Z ms [445.00-455.00]";
constexpr const char* kSrm = "+ c NSI SRM ms2 500.000@cid30.00 [300.000-301.000]";
constexpr const char* kOther = "FTMS + p NSI SIM ms [400.00-500.00]";

// The default list is a single pair, m/z 100 with intensity 1. That lies below both the kMs2 and
// kMs3 precursors, so such a scan counts as singly charged unless a trailer gives a charge.
ScriptedScan scanWith(const char* filter, std::vector<double> masses = {100.0, 1.0}) {
    ScriptedScan s;
    s.filter = filter;
    s.masses = std::move(masses);
    return s;
}

// A file "a.raw" whose scans 1.. have the given filter lines.
std::shared_ptr<RawScript> fileOf(std::vector<const char*> filters) {
    // The script is shared: the installed component works on it while the test keeps changing its
    // files and inspecting its call log.
    auto script = std::make_shared<RawScript>();
    ScriptedRawFile& file = script->files["a.raw"];
    file.lastScan = std::int32_t(filters.size());
    // Scan numbers start at 1, so filters[0] becomes scan 1 and the last scan equals the number of
    // filters. This leaves 0 free as the end mark in startScan.
    for (std::size_t i = 0; i < filters.size(); ++i) file.scans[std::int32_t(i + 1)] = scanWith(filters[i]);
    return script;
}

// Reads the whole file (the path once, then without) and lists the scans delivered.
std::vector<std::int32_t> readAll(SpectrumFileReader& reader, const char* path) {
    std::vector<std::int32_t> got;
    ScanSpectrum record;
    bool delivered = reader.readSpectrum(path, record, SpectrumFileFormat::raw);
    // The loop ends on startScan and not on the return value, so the two signals are checked
    // against each other: a scan delivered with false, or an end reported with true, fails the
    // test.
    while (record.startScan != 0) {
        EXPECT_TRUE(delivered);
        got.push_back(record.startScan);
        delivered = reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw);
    }
    EXPECT_FALSE(delivered);
    return got;
}

// Compares whole entries, so the scan number must be part of the text: "getMassList 4" counts the
// calls for scan 4, and "getMassList" alone would match none of them.
std::size_t countCalls(const RawScript& script, const std::string& call) {
    return std::size_t(std::count(script.calls.begin(), script.calls.end(), call));
}

}  // namespace

TEST(RawReader, NoComponentInThisBuild) {
    SpectrumFileReader reader;
    EXPECT_FALSE(reader.rawAvailable());
    ScanSpectrum record;
    // 9 is a marker. Without a component the call must return before it writes to the record,
    // unlike the end of a file, which sets startScan to 0.
    record.startScan = 9;
    EXPECT_FALSE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
    EXPECT_EQ(record.startScan, 9);  // not touched
    EXPECT_EQ(reader.progressPercent(), -1);

    // A factory that leaves an operation out gives no component either.
    setRawComponentFactory([](RawComponent& c) {
        // The factory reports success but hands over an incomplete set of operations, so
        // availability has to depend on the operations being there and not just on the returned
        // true.
        c = scriptedComponent(std::make_shared<RawScript>());
        c.getMassList = nullptr;
        return true;
    });
    EXPECT_FALSE(createRawInput()->rawAvailable);
    // The factory is a setting shared with inputs created later, so it is emptied again. An empty
    // factory must itself read as "no component".
    setRawComponentFactory({});
    EXPECT_FALSE(createRawInput()->rawAvailable);
}

TEST(RawReader, KindFilterSkipsScansAndTheFileClosesAtTheEnd) {
    auto script = fileOf({kMs1, kMs2, kMs2, kMs1});
    ScriptInstalled installed(script);
    SpectrumFileReader reader;
    ASSERT_TRUE(reader.rawAvailable());
    // With MS2 wanted, scans 1 and 4 cost a filter text lookup but no mass list. The call after
    // scan 3 looks at scan 4, rejects it, reaches the end and closes the file, all before it
    // returns false.
    reader.setKindFilter(ScanKind::MS2);
    EXPECT_EQ(readAll(reader, "a.raw"), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(countCalls(*script, "getFilterText 4"), 1u);
    EXPECT_EQ(countCalls(*script, "getMassList 4"), 0u);  // skipped scans are not read
    EXPECT_EQ(countCalls(*script, "closeFile"), 1u);
    EXPECT_FALSE(reader.raw->rawOpen);

    // After the end, further calls give false and ask the component nothing.
    std::size_t callsAtEnd = script->calls.size();
    ScanSpectrum record;
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(record.startScan, 0);
    EXPECT_EQ(script->calls.size(), callsAtEnd);

    // A file whose wanted scans are all passed while skipping ends the same way.
    script->files["b.raw"] = script->files["a.raw"];
    // The scans of b.raw are now MS1, MS1, MS3, MS1, so the first call, the one with the path,
    // already runs through the whole file and ends it. It also shows that a reader that has
    // finished one file can start another.
    script->files["b.raw"].scans[2] = scanWith(kMs1);
    script->files["b.raw"].scans[3] = scanWith(kMs3);
    EXPECT_TRUE(readAll(reader, "b.raw").empty());
    EXPECT_EQ(countCalls(*script, "closeFile"), 2u);
    EXPECT_EQ(script->callsOnClosedFile, 0);
}

TEST(RawReader, EveryKindWithAnEmptyFilter) {
    struct Row {
        const char* filter;
        ScanKind kind;
        std::int32_t msLevel;
        double precursorMz;
        std::size_t chargeStates;
    };
    const Row rows[] = {
        {kMs1, ScanKind::MS1, 1, 0, 0},        {kMs2, ScanKind::MS2, 2, 445.30, 2},
        {kMs3, ScanKind::MS3, 3, 400.10, 2},   {kZs, ScanKind::ZS, 0, 0, 0},
        {kUzs, ScanKind::UZS, 0, 0, 0},        {kSrm, ScanKind::SRM, 0, 500.0, 0},
        {kOther, ScanKind::NotSet, 0, 0, 0},
    };
    std::vector<const char*> filters;
    for (const Row& row : rows) filters.push_back(row.filter);
    auto script = fileOf(filters);
    // The peak at 2000 lies more than 20 above the MS2 and MS3 precursors. As no trailer gives a
    // charge, those scans get the two states 2 and 3; with the default peak at 100 they would get
    // only charge 1.
    for (auto& [n, scan] : script->files["a.raw"].scans) scan.masses = {100.0, 1.0, 2000.0, 1.0};
    ScriptInstalled installed(script);
    SpectrumFileReader reader;  // no kind filter: every scan
    ScanSpectrum record;
    // One record is reused for all rows, so values of the previous scan must not shine through:
    // the zoom scan after the MS3 scan must have no charge states, and the last row must read
    // precursor 0 after the 500.0 of the SRM scan.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].filter);
        ASSERT_TRUE(reader.readSpectrum(i == 0 ? "a.raw" : nullptr, record, SpectrumFileFormat::raw));
        EXPECT_EQ(record.startScan, std::int32_t(i + 1));
        EXPECT_EQ(record.scanKind, rows[i].kind);
        EXPECT_EQ(record.msLevel, rows[i].msLevel);
        EXPECT_NEAR(record.precursorMz, rows[i].precursorMz, 1e-9);
        EXPECT_EQ(record.chargeStateCount(), rows[i].chargeStates);
        EXPECT_EQ(record.filterLine, rows[i].filter);
    }
    EXPECT_FALSE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(record.startScan, 0);
}

TEST(RawReader, FillsEveryFieldOfTheRecord) {
    auto script = std::make_shared<RawScript>();
    ScriptedRawFile& file = script->files["dir with space/ü.raw"];
    file.lastScan = 2;
    ScriptedScan& s = file.scans[1];
    s.filter = kMs2;
    // Trailer values may come as numbers or as text; parameter B is given as text and must still
    // arrive as a number. 12.125, -0.25 and 1234567.5 are exact in binary, which allows the exact
    // comparisons below.
    s.trailers = {{"Ion Injection Time (ms):", trailerNumber(12.125)},
                  {"Conversion Parameter A:", trailerNumber(-0.25)},
                  {"Conversion Parameter B:", trailerText("1234567.5")},
                  {"Charge State:", trailerNumber(2)},
                  {"Monoisotopic M/Z:", trailerNumber(445.28)}};
    s.header = {123456.75, 512.2575, 98765.4321};
    s.retentionTime = 33.3333333333;
    s.masses = {300.1, 10.5, 200.2, 1e-3, 400.3, 3.0e9};  // kept in the component's order
    file.scans[2] = scanWith(kMs2);  // no trailers at all: they read 0
    ScriptInstalled installed(script);
    SpectrumFileReader reader;
    ScanSpectrum record;
    ASSERT_TRUE(reader.readSpectrum("dir with space/ü.raw", record, SpectrumFileFormat::raw));
    EXPECT_EQ(script->calls.front(), "openFile dir with space/ü.raw");  // the path passed whole
    EXPECT_EQ(script->calls[1], "selectController 0 1");
    EXPECT_EQ(record.filterLine, kMs2);
    EXPECT_EQ(record.startScan, 1);
    EXPECT_EQ(record.endScan, 1);
    // Retention time and base peak intensity are stored as float, so the expected values go
    // through the same narrowing. The base peak m/z must equal the double 512.2575 and may not be
    // narrowed.
    EXPECT_EQ(record.retentionTime, float(33.3333333333));
    EXPECT_EQ(record.basePeakIntensity, float(98765.4321));
    EXPECT_EQ(record.scanKind, ScanKind::MS2);
    EXPECT_EQ(record.msLevel, 2);
    EXPECT_EQ(record.basePeakMz, 512.2575);
    EXPECT_EQ(record.conversionA, -0.25);
    EXPECT_EQ(record.conversionB, 1234567.5);
    EXPECT_EQ(record.totalIonCurrent, 123456.75);
    EXPECT_EQ(record.ionInjectionTime, 12.125f);
    // The precursor comes from the filter line. The trailer's 445.28 does not replace it and
    // serves only the mass of the charge state.
    EXPECT_DOUBLE_EQ(record.precursorMz, 445.30);
    EXPECT_EQ(record.activation, ActivationMethod::NotSet);
    ASSERT_EQ(record.peakCount(), 3u);
    EXPECT_EQ(record.peak(0).mz, 300.1);
    EXPECT_EQ(record.peak(0).intensity, 10.5f);
    EXPECT_EQ(record.peak(1).mz, 200.2);
    EXPECT_EQ(record.peak(1).intensity, float(1e-3));
    EXPECT_EQ(record.peak(2).intensity, 3.0e9f);
    // The trailer charge 2 gives exactly one state. Without it the peaks would decide, and no peak
    // here reaches 465.30, so the state would have charge 1.
    ASSERT_EQ(record.chargeStateCount(), 1u);
    EXPECT_EQ(record.extChargeStateCount(), 0u);
    // The values of one scan are asked for in this order.
    std::vector<std::string> perScan = {
        "getFilterText 1",
        "getTrailerValue 1 Monoisotopic M/Z:",
        "getTrailerValue 1 Charge State:",
        "getTrailerValue 1 Ion Injection Time (ms):",
        "getTrailerValue 1 Conversion Parameter A:",
        "getTrailerValue 1 Conversion Parameter B:",
        "getScanHeaderValues 1",
        "getRetentionTime 1",
        "getMassList 1"};
    // The first three calls belong to opening the file and are left out. Comparing all the rest
    // also shows that no value is asked for twice.
    EXPECT_EQ(std::vector<std::string>(script->calls.begin() + 3, script->calls.end()), perScan);

    ASSERT_TRUE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(record.startScan, 2);
    EXPECT_EQ(record.ionInjectionTime, 0.0f);
    EXPECT_EQ(record.conversionA, 0.0);
    EXPECT_EQ(record.conversionB, 0.0);
    EXPECT_EQ(record.peakCount(), 1u);  // nothing of scan 1 is left over
}

// A usable trailer charge z gives one state of mass z * m/z - (z - 1) * 1.00727649, where m/z is
// the monoisotopic value or, if that is 0, the precursor. For z = 2 and 445.28 this is 890.56 -
// 1.00727649 = 889.55272351. Without a usable charge the peaks decide between charge 1 and the
// pair 2 and 3, computed from the precursor by the same formula.
TEST(RawReader, ChargeStateRules) {
    struct Row {
        const char* what;
        const char* filter;
        std::map<std::string, RawTrailerValue, std::less<>> trailers;
        double highestPeakMz;
        std::vector<ChargeState> expected;
    };
    const auto charge = [](double z) { return RawTrailerValue{RawTrailerValue::Kind::number, z, {}}; };
    // The limit is the precursor plus 20, and a peak exactly on it counts as above: for 445.30 a
    // peak at 465.30 gives charges 2 and 3, one at 465.29 gives charge 1. In the first MS3 row the
    // limit is 420.10, so the peak at 420.0 gives charge 1 although a trailer says 2.
    const Row rows[] = {
        {"trailer charge with monoisotopic m/z", kMs2,
         {{"Charge State:", charge(2)}, {"Monoisotopic M/Z:", trailerNumber(445.28)}}, 900.0, {{2, 889.55272351}}},
        {"trailer charge without monoisotopic m/z takes the precursor", kMs2,
         {{"Charge State:", charge(3)}, {"Monoisotopic M/Z:", trailerNumber(0)}}, 900.0,
         {{3, 3 * 445.30 - 2 * 1.00727649}}},
        {"no charge, a peak at p + 20: charges 2 and 3", kMs2, {}, 465.30,
         {{2, 889.59272351}, {3, 1333.88544702}}},
        {"no charge, every peak below p + 20: singly charged", kMs2, {}, 465.29, {{1, 445.30}}},
        {"charge -1 counts as none", kMs2, {{"Charge State:", charge(-1)}}, 465.29, {{1, 445.30}}},
        {"MS3 reads no trailers", kMs3, {{"Charge State:", charge(2)}}, 420.0, {{1, 400.10}}},
        {"MS3 with a high peak", kMs3, {}, 1000.0, {{2, 2 * 400.10 - 1.00727649}, {3, 3 * 400.10 - 2.01455298}}},
        {"zoom scans read the trailers but get no charge states", kZs, {{"Charge State:", charge(2)}}, 900.0, {}},
        {"SRM", kSrm, {}, 900.0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto script = fileOf({row.filter});
        ScriptedScan& s = script->files["a.raw"].scans[1];
        s.trailers = row.trailers;
        // The highest peak sits in the middle pair, so a check that looked at just the first or
        // last peak, trusting the list to be sorted, would fail here.
        s.masses = {150.0, 5.0, row.highestPeakMz, 1.0, 200.0, 7.0};
        ScriptInstalled installed(script);
        SpectrumFileReader reader;
        ScanSpectrum record;
        ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
        // Must stop the test on a mismatch, because the loop below indexes the record by the
        // expected count.
        ASSERT_EQ(record.chargeStateCount(), row.expected.size());
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            EXPECT_EQ(record.chargeState(i).charge, row.expected[i].charge);
            EXPECT_NEAR(record.chargeState(i).mass, row.expected[i].mass, 1e-8);
        }
    }
}

// The limit is 445.5 + 20 = 465.5, exact in binary, so the case "at the limit" is a true equality.
// The intensity 1e9 in the first pair would exceed it if it were mistaken for an m/z. With a count
// of 0 nothing contradicts a single charge, so the answer is true.
TEST(RawReader, IsSinglyChargedLooksAtMzOnlyUpToTheCount) {
    const std::vector<double> list = {100.0, 1e9, 464.0, 1.0, 465.5, 1.0};
    EXPECT_TRUE(isSinglyCharged(list, 2, 445.5));   // the third pair is beyond the count
    EXPECT_FALSE(isSinglyCharged(list, 3, 445.5));  // at p + 20
    EXPECT_TRUE(isSinglyCharged(list, 0, 445.5));
}

TEST(RawReader, NewPathClosesTheOpenFileFirst) {
    auto script = fileOf({kMs2, kMs2, kMs2});
    script->files["b.raw"] = script->files["a.raw"];
    // Scan 1 of b.raw is no longer MS2, so the kind filter has to be applied again while the new
    // file is searched from its start.
    script->files["b.raw"].scans[1].filter = kMs1;
    ScriptInstalled installed(script);
    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS2);
    ScanSpectrum record;
    ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
    // The log is emptied here so that its entries 0 and 1 are the first two calls caused by the
    // change of path.
    script->calls.clear();
    ASSERT_TRUE(reader.readSpectrum("b.raw", record, SpectrumFileFormat::raw));
    EXPECT_EQ(record.startScan, 2);  // b's first wanted scan
    ASSERT_GE(script->calls.size(), 2u);
    EXPECT_EQ(script->calls[0], "closeFile");
    EXPECT_EQ(script->calls[1], "openFile b.raw");
    EXPECT_EQ(script->callsOnClosedFile, 0);
}

TEST(RawReader, FilesThatDoNotOpenOrHaveNoScans) {
    auto script = fileOf({kMs2, kMs2, kMs2, kMs2});
    script->files["locked.raw"].openStatus = 3;
    script->files["empty.raw"].lastScan = 0;
    ScriptInstalled installed(script);
    defaultRunLog().failed = false;
    SpectrumFileReader reader;
    ScanSpectrum record;
    // a.raw is left open at scan 1, so the first row below also covers a failing path that
    // replaces an open file.
    ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));

    struct Row {
        const char* path;
        bool runFails;  // no data for the run; an empty file is no failure
    };
    testing::internal::CaptureStdout();
    // empty.raw has to stay the last row: the log is cleared for each row, and the closeFile count
    // after the loop therefore sees that row alone.
    for (Row row : {Row{"locked.raw", true}, Row{"missing.raw", true}, Row{"empty.raw", false}}) {
        const char* path = row.path;
        SCOPED_TRACE(path);
        defaultRunLog().failed = false;
        script->calls.clear();
        EXPECT_FALSE(reader.readSpectrum(path, record, SpectrumFileFormat::raw));
        EXPECT_EQ(record.startScan, 0);
        EXPECT_FALSE(reader.raw->rawOpen);
        EXPECT_EQ(reader.progressPercent(), -1);
        // A call without a path asks nothing of the component: no file is open,
        // though a.raw was at scan 1 of 4 before.
        std::size_t calls = script->calls.size();
        EXPECT_FALSE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
        EXPECT_EQ(script->calls.size(), calls);
        // Checked after the call without a path, so that call may not change the verdict either.
        EXPECT_EQ(defaultRunLog().failed, row.runFails);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no message for any of them
    EXPECT_EQ(countCalls(*script, "closeFile"), 1u);         // empty.raw closed at once
    EXPECT_EQ(script->callsOnClosedFile, 0);
    defaultRunLog().failed = false;
}

// Rows with b.raw fail while files are changed, rows without a path fail while scan 2 is read. The
// scan in the message is the reader's position: 0 while a new file is being opened, 2 for the scan
// being read, and 1 for closeFile, because scan 1 was the last one read from a.raw.
TEST(RawReader, FailedComponentCallStopsTheReading) {
    struct Row {
        const char* operation;
        std::int32_t scan;  // the scan the call fails on (0: any)
        const char* path;   // path of the second call (none: walk on)
        std::string message;
        std::size_t closeCalls;  // closeFile calls after the first scan was delivered
    };
    const std::string pre = "Error - RAW component operation ";
    // The closeFile counts follow from what was open. If openFile fails, only a.raw was closed: 1.
    // If selectController or getLastScanNumber fails, b.raw was already open and is closed too: 2.
    // A closeFile that fails is not tried again: 1.
    const Row rows[] = {
        {"openFile", 0, "b.raw", pre + "openFile failed with code -2147467259 at scan 0.\n", 1},
        {"selectController", 0, "b.raw", pre + "selectController failed with code -2147467259 at scan 0.\n", 2},
        {"getLastScanNumber", 0, "b.raw", pre + "getLastScanNumber failed with code -2147467259 at scan 0.\n", 2},
        {"getFilterText", 2, nullptr, pre + "getFilterText failed with code -2147467259 at scan 2.\n", 1},
        {"getTrailerValue", 2, nullptr, pre + "getTrailerValue failed with code -2147467259 at scan 2.\n", 1},
        {"getScanHeaderValues", 2, nullptr, pre + "getScanHeaderValues failed with code -2147467259 at scan 2.\n", 1},
        {"getRetentionTime", 2, nullptr, pre + "getRetentionTime failed with code -2147467259 at scan 2.\n", 1},
        {"getMassList", 2, nullptr, pre + "getMassList failed with code -2147467259 at scan 2.\n", 1},
        {"closeFile", 0, "b.raw", pre + "closeFile failed with code -2147467259 at scan 1.\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        auto script = fileOf({kMs2, kMs2, kMs2});
        script->files["b.raw"] = script->files["a.raw"];
        ScriptInstalled installed(script);
        defaultRunLog().failed = false;
        SpectrumFileReader reader;
        ScanSpectrum record;
        ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
        // The failure is armed only after scan 1 was delivered, so opening a.raw succeeds in each
        // row. Clearing the log makes the counts start at this point.
        script->failOperation = row.operation;
        script->failScan = row.scan;
        script->calls.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readSpectrum(row.path, record, SpectrumFileFormat::raw));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.message);
        EXPECT_EQ(record.startScan, 0);
        // The record still held scan 1 before the call. It must come back empty, or a caller could
        // take the old peaks for those of the failed scan.
        EXPECT_EQ(record.peakCount(), 0u);
        EXPECT_EQ(record.chargeStateCount(), 0u);
        EXPECT_TRUE(defaultRunLog().failed);
        // Holds even if closeFile itself failed; otherwise the reader would go on using the file
        // or close it a second time.
        EXPECT_FALSE(reader.raw->rawOpen);
        EXPECT_EQ(countCalls(*script, "closeFile"), row.closeCalls);
        // Reading has stopped: nothing more is asked of the component.
        std::size_t calls = script->calls.size();
        EXPECT_FALSE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
        EXPECT_EQ(script->calls.size(), calls);
        EXPECT_EQ(script->callsOnClosedFile, 0);
    }
    defaultRunLog().failed = false;
}

TEST(RawReader, CloseFailureAtTheEndIsReported) {
    auto script = fileOf({kMs2});
    ScriptInstalled installed(script);
    defaultRunLog().failed = false;
    SpectrumFileReader reader;
    ScanSpectrum record;
    ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
    // Armed after the only scan, so the next call finds the end of the file and fails in closing
    // it. It returns false just as at a normal end; the message and the run log's flag tell the
    // two apart.
    script->failOperation = "closeFile";
    script->failCode = -5;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error - RAW component operation closeFile failed with code -5 at scan 1.\n");
    EXPECT_TRUE(defaultRunLog().failed);
    EXPECT_EQ(countCalls(*script, "closeFile"), 1u);
    defaultRunLog().failed = false;
}

TEST(RawReader, HighestScanNumberDoesNotOverflow) {
    // The component hands back a scan number after the mass list; the walk
    // goes on from there, up to INT_MAX, where it must end cleanly.
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "kind filter MS2" : "no kind filter");
        auto script = fileOf({kMs2});
        ScriptedRawFile& file = script->files["a.raw"];
        file.lastScan = INT_MAX;
        // INT_MAX - 1 has no scripted scan of its own. The data of scan 1 is delivered under the
        // number handed back, and the walk resumes at INT_MAX without visiting the numbers
        // between.
        file.scans[1].scanAfterMassList = INT_MAX - 1;
        file.scans[INT_MAX] = scanWith(kMs1);
        ScriptInstalled installed(script);
        SpectrumFileReader reader;
        if (filtered) reader.setKindFilter(ScanKind::MS2);
        // Scan INT_MAX is MS1, so it is delivered without a filter and skipped with one. Both ways
        // have to stop without computing INT_MAX + 1, since signed overflow is undefined in C++.
        std::vector<std::int32_t> expected = {INT_MAX - 1};
        if (!filtered) expected.push_back(INT_MAX);
        EXPECT_EQ(readAll(reader, "a.raw"), expected);
        EXPECT_EQ(countCalls(*script, "closeFile"), 1u);
    }
}

TEST(RawReader, MassListPairCountIsCappedByTheValuesHandedBack) {
    struct Row {
        std::vector<double> values;
        std::int32_t pairCount;
        std::size_t peaks;
    };
    // The number of peaks is the smaller of the stated count and half the number of values, and
    // never negative: five values with a stated count of 9 give 5 / 2 = 2. A scan left without
    // peaks is still delivered.
    const Row rows[] = {
        {{100.0, 1.0, 200.0, 2.0}, 5, 2},
        {{100.0, 1.0, 200.0, 2.0, 300.0}, 9, 2},  // an odd value left over is no pair
        {{100.0, 1.0, 200.0, 2.0}, 1, 1},
        {{100.0, 1.0}, -3, 0},
        {{}, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pairCount);
        auto script = fileOf({kMs2});
        script->files["a.raw"].scans[1].masses = row.values;
        script->files["a.raw"].scans[1].pairCount = row.pairCount;
        ScriptInstalled installed(script);
        SpectrumFileReader reader;
        ScanSpectrum record;
        ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
        ASSERT_EQ(record.peakCount(), row.peaks);
        // The list alternates m/z and intensity, so the m/z of peak i is value 2 * i.
        for (std::size_t i = 0; i < row.peaks; ++i) EXPECT_EQ(record.peak(i).mz, row.values[2 * i]);
    }
}

TEST(RawReader, OverlongFilterTextKeepsTheOldLine) {
    // The suffix alone has 256 characters, which puts the line over the limit, while its start
    // still parses as an MS2 line.
    std::string longMs2 = std::string(kMs2) + " " + std::string(256, 'x');
    auto script = fileOf({kMs1, "", kMs1});
    script->files["a.raw"].scans[2].filter = longMs2;
    ScriptInstalled installed(script);
    SpectrumFileReader reader;
    ScanSpectrum record;
    ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
    testing::internal::CaptureStdout();
    // An overlong line is no failure: the message is printed and the scan delivered, but the
    // record's filter line then belongs to an earlier scan and does not fit the other fields.
    ASSERT_TRUE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error - RAW filter larger than 256 characters.\n");
    EXPECT_EQ(record.filterLine, kMs1);  // scan 1's line stays
    EXPECT_EQ(record.scanKind, ScanKind::MS2);  // read from the whole line
    EXPECT_DOUBLE_EQ(record.precursorMz, 445.30);
    EXPECT_EQ(record.startScan, 2);
}

TEST(RawReader, ProgressThroughTheFront) {
    auto script = fileOf({kMs2, kMs1, kMs2, kMs2});
    ScriptInstalled installed(script);
    SpectrumFileReader reader;
    reader.setKindFilter(ScanKind::MS2);
    EXPECT_EQ(reader.progressPercent(), -1);
    ScanSpectrum record;
    ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
    // Progress is the scan number over the last scan number, here 1 of 4. Skipped scans count as
    // well, so the next value is 3 of 4 = 75 although only two scans were delivered. Without an
    // open file it is -1.
    EXPECT_EQ(reader.progressPercent(), 25);
    ASSERT_TRUE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(reader.progressPercent(), 75);
    ASSERT_TRUE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(reader.progressPercent(), 100);
    EXPECT_FALSE(reader.readSpectrum(nullptr, record, SpectrumFileFormat::raw));
    EXPECT_EQ(reader.progressPercent(), -1);
}

TEST(RawReader, DestructionClosesAnOpenFile) {
    auto script = fileOf({kMs2, kMs2});
    // Declared outside the inner blocks, so the script stays installed while the readers in them
    // are destroyed.
    ScriptInstalled installed(script);
    {
        SpectrumFileReader reader;
        ScanSpectrum record;
        ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
        EXPECT_EQ(countCalls(*script, "closeFile"), 0u);
    }
    EXPECT_EQ(countCalls(*script, "closeFile"), 1u);
    {
        SpectrumFileReader reader;  // nothing open: nothing to close
    }
    EXPECT_EQ(countCalls(*script, "closeFile"), 1u);

    // A close that fails at destruction is still reported.
    defaultRunLog().failed = false;
    // Capturing starts before the inner block because the message is printed by the reader's
    // destructor, at the closing brace.
    testing::internal::CaptureStdout();
    {
        SpectrumFileReader reader;
        ScanSpectrum record;
        ASSERT_TRUE(reader.readSpectrum("a.raw", record, SpectrumFileFormat::raw));
        script->failOperation = "closeFile";
        script->failCode = -9;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error - RAW component operation closeFile failed with code -9 at scan 1.\n");
    EXPECT_TRUE(defaultRunLog().failed);
    defaultRunLog().failed = false;
}
