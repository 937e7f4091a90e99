/*
 * Tests parseScanFilter, which fetches the filter line of one scan, derives the scan kind and
 * precursor m/z from it and, for MS2 and zoom scans, also asks for two trailer values. oneScan
 * supplies a script whose file is already open, because the parser makes no call to open one. The
 * tests then compare the filled ScanFilterInfo, the returned status and the exact list of
 * component calls.
 */
#include "rawfile/ScanFilter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rawfile/ScriptedRawComponent.h"

namespace {

// Differs from 0 on purpose, because 0 is a real result: it means that a precursor was looked for
// and no number was found.
constexpr double kUntouched = 777.0;  // precursor m/z before the call

struct FilterRow {
    const char* line;
    ScanKind kind;
    double precursorMz;  // kUntouched: the parser leaves it alone
    bool readsTrailers;
};

// One scan (number 5) with the given filter line and trailers.
std::shared_ptr<RawScript> oneScan(std::string line, std::map<std::string, RawTrailerValue, std::less<>> trailers) {
    auto script = std::make_shared<RawScript>();
    ScriptedRawFile& file = script->files["f.raw"];
    file.lastScan = 5;
    file.scans[5].filter = std::move(line);
    file.scans[5].trailers = std::move(trailers);
    std::int32_t status = 0;
    // The component is a temporary. The open file is remembered in the script, so the components
    // the tests create from it later find it open.
    scriptedComponent(script).openFile("f.raw", status);
    // Drops the openFile entry, so the expected lists begin with the parser's first call.
    script->calls.clear();
    return script;
}

}  // namespace

TEST(ScanFilter, EveryBranchOfTheFilterLine) {
    // An '@' leads to MS2, MS3 or SRM, even if "Z ms" follows later. With "Full ms2" the number
    // behind it is the precursor; in an MS3 line it is the piece between the blank after the first
    // '@' and the second '@', so 400.10 and not 600.20. SRM reads up to the '['. The u of "u Z ms"
    // must be recognised before plain "Z ms", which that line contains too.
    const FilterRow rows[] = {
        {"ITMS + c NSI d Full ms2 445.30@cid35.00 [110.00-905.00]", ScanKind::MS2, 445.30, true},
        {"ITMS + c NSI d Full ms2   445.30@cid35.00", ScanKind::MS2, 445.30, true},  // blanks skipped
        {"ITMS + c NSI d Full ms2 @cid35.00 [110.00-905.00]", ScanKind::MS2, 0, true},  // no number
        {"@cid35.00 ITMS Full ms2 445.30", ScanKind::MS2, 0, true},                // '@' before: empty piece
        {"FTMS Full ms2 445.30@hcd Z ms", ScanKind::MS2, 445.30, true},            // '@' decides before Z ms
        {"ITMS + c NSI d Full ms3 600.20@cid35.00 400.10@cid35.00 [100.00-1000.00]", ScanKind::MS3, 400.10, false},
        {"ITMS + c NSI d ms3 600.20@cid35.00 [100.00-1000.00]", ScanKind::MS3, 0, false},  // one '@' only
        {"ITMS + c NSI d full ms2 445.30@cid35.00", ScanKind::MS3, 0, false},  // searches are case-sensitive
        {"x@400.10@cid", ScanKind::MS3, 0, false},  // no blank after '@': the piece starts at 0
        {"+ c NSI SRM ms2 500.000@cid30.00 [300.000-301.000]", ScanKind::SRM, 500.0, false},
        {"+ c NSI SRM ms2 500.000 [300.000-301.000]", ScanKind::SRM, 500.0, false},
        {"+ c NSI SRM ms2 500.000", ScanKind::SRM, 0, false},  // no '[': negative length
        {"FTMS + p NSI Full ms [400.00-2000.00]", ScanKind::MS1, kUntouched, false},
        {"ITMS + c NSI d Full ms2 445.30 [110.00-905.00]", ScanKind::MS1, kUntouched, false},  // no '@'
        {"+ c NSI u Z ms [445.00-455.00]", ScanKind::UZS, kUntouched, true},
        {"+ c NSI Z ms [445.00-455.00]", ScanKind::ZS, kUntouched, true},
        {"FTMS + p NSI SIM ms [400.00-500.00]", ScanKind::NotSet, kUntouched, false},
        {"", ScanKind::NotSet, kUntouched, false},
    };
    for (const FilterRow& row : rows) {
        SCOPED_TRACE(row.line);
        auto script = oneScan(row.line, {{"Monoisotopic M/Z:", trailerNumber(445.28)},
                                         {"Charge State:", trailerNumber(2)}});
        ScanFilterInfo info;
        info.precursorMz = kUntouched;
        // The 9s show that charge and monoisotopic m/z are reset to 0 when no trailers are read.
        // The precursor is not reset for MS1, zoom and unknown lines, so a caller has to
        // initialise it.
        info.charge = 9;
        info.monoMz = 9;
        RawCallStatus status = parseScanFilter(scriptedComponent(script), 5, info);
        EXPECT_FALSE(status.failed());
        EXPECT_EQ(info.kind, row.kind);
        EXPECT_EQ(info.filterText, row.line);
        EXPECT_NEAR(info.precursorMz, row.precursorMz, 1e-9);
        if (row.readsTrailers) {
            EXPECT_EQ(info.charge, 2);
            EXPECT_DOUBLE_EQ(info.monoMz, 445.28);
            std::vector<std::string> expected = {"getFilterText 5", "getTrailerValue 5 Monoisotopic M/Z:",
                                                 "getTrailerValue 5 Charge State:"};
            EXPECT_EQ(script->calls, expected);
        } else {
            EXPECT_EQ(info.charge, 0);
            EXPECT_EQ(info.monoMz, 0.0);
            // The complete log must be this one entry, which shows that MS1, MS3, SRM and unknown
            // lines cost no trailer lookups.
            EXPECT_EQ(script->calls, std::vector<std::string>{"getFilterText 5"});
        }
    }
}

TEST(ScanFilter, TrailerValuesAsTheyCome) {
    struct Row {
        const char* what;
        std::map<std::string, RawTrailerValue, std::less<>> trailers;
        std::int32_t charge;
        double monoMz;
    };
    // Text is parsed with blanks around the number allowed, and whatever gives no number reads 0.
    // A charge must fit 16 bits: -32768 is kept, 70000 and NaN become 0 and are not wrapped or
    // cut. The -1 passes through here; it is the reader that treats it as no charge.
    const Row rows[] = {
        {"charge -1 kept", {{"Charge State:", trailerNumber(-1)}, {"Monoisotopic M/Z:", trailerNumber(300.5)}}, -1, 300.5},
        {"labels without value read 0", {}, 0, 0},
        {"empty values read 0", {{"Charge State:", RawTrailerValue{}}, {"Monoisotopic M/Z:", RawTrailerValue{}}}, 0, 0},
        {"text values", {{"Charge State:", trailerText(" 3")}, {"Monoisotopic M/Z:", trailerText("512.25 ")}}, 3, 512.25},
        {"text without number", {{"Charge State:", trailerText("n/a")}, {"Monoisotopic M/Z:", trailerText("")}}, 0, 0},
        {"charge outside 16 bits", {{"Charge State:", trailerNumber(70000)}}, 0, 0},
        {"charge at the 16-bit ends", {{"Charge State:", trailerNumber(-32768)}}, -32768, 0},
        {"charge not a number", {{"Charge State:", trailerNumber(std::nan(""))}}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto script = oneScan("FTMS + p NSI Full ms2 445.30@hcd30.00 [100.00-1000.00]", row.trailers);
        ScanFilterInfo info;
        EXPECT_FALSE(parseScanFilter(scriptedComponent(script), 5, info).failed());
        EXPECT_EQ(info.kind, ScanKind::MS2);
        EXPECT_EQ(info.charge, row.charge);
        EXPECT_DOUBLE_EQ(info.monoMz, row.monoMz);
    }
}

TEST(ScanFilter, FailedComponentCallNamesTheOperation) {
    for (const char* op : {"getFilterText", "getTrailerValue"}) {
        SCOPED_TRACE(op);
        // A zoom line makes the parser use both operations, the filter text first and then the
        // trailers, so one line serves both failures.
        auto script = oneScan("+ c NSI Z ms [445.00-455.00]", {});
        script->failOperation = op;
        script->failCode = -7;
        ScanFilterInfo info;
        RawCallStatus status = parseScanFilter(scriptedComponent(script), 5, info);
        ASSERT_TRUE(status.failed());
        // Compares the text and not the pointers. The name and code returned here are the parts
        // that the reader's error message shows.
        EXPECT_STREQ(status.operation, op);
        EXPECT_EQ(status.code, -7);
    }
}
