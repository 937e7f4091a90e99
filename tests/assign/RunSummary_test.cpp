/*
 * Checks the run record from both ends: the JSON text made from its fields, and the counts
 * gathered into those fields. The text tests fill a RunSummary by hand and compare what
 * runSummaryJson returns. The count tests pass a matcher, a message log, data formats and charges
 * to the note calls, which write into one summary, so its state carries from step to step within a
 * test. A failed write is checked last, through the return value and the error code.
 */
#include "assign/RunSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "assign/PrecursorMatcher.h"
#include "base/RunLog.h"
#include "assign/TestFiles.h"

namespace {

// The value text of the first string member `key` of the JSON.
std::string stringMember(const std::string& json, const std::string& key) {
    // The pattern ends with the opening quote of the value, so a member of the same name that
    // holds an object is passed over. That matters for "data", which is both a path string and an
    // object in the record.
    std::size_t at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) return "<missing>";
    // The 5 is the four quotes, less the closing one, plus the colon and the space: for "data" the
    // value starts 9 characters after the match.
    at += key.size() + 5;
    std::size_t end = at;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    return json.substr(at, end - at);
}

TEST(RunSummary, StringsAreEscapedAndMadeUtf8) {
    struct Row {
        std::string path;
        std::string json;
    };
    const Row rows[] = {
        {"plain/run.ms2", "plain/run.ms2"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"tab\tnew\nline\r\x01", "tab\\tnew\\nline\\r\\u0001"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff end", "bad \\ufffd end"},
        {"cut \xe2\x82", "cut \\ufffd\\ufffd"},
        {"overlong \xc0\xaf", "overlong \\ufffd\\ufffd"},
        {"surrogate \xed\xa0\x80", "surrogate \\ufffd\\ufffd\\ufffd"},
    };
    for (const Row& row : rows) {
        // Traces the expected text rather than the path, since some paths are not valid UTF-8.
        SCOPED_TRACE(row.json);
        RunSummary s;
        s.dataPath = row.path;
        EXPECT_EQ(stringMember(runSummaryJson(s), "data"), row.json);
    }
}

// Compares the whole text, so member order, indentation, the empty list on one line and the final
// newline are all pinned. Adding or moving a member means changing the expected text here.
TEST(RunSummary, WholeRecordAsWritten) {
    RunSummary s;
    s.version = "1.26";
    s.commandLine = {"tarvex", "-j", "x.json", "a.qv", "b.ms2", "p.mzML", "n.mgf"};
    s.qvPath = "a.qv", s.dataPath = "b.ms2", s.posPath = "p.mzML", s.negPath = "n.mgf";
    s.contaminantTime = 30, s.gapLimit = 2, s.maxMass = 8000, s.minMass = 600, s.exactPpm = 10, s.persistPpm = 5,
    s.minScans = 3, s.rtWindow = 0.5;
    s.annotatedMgf = true;
    s.qvScans = 2, s.qvHits = 5, s.qvRtMin = 1.25;
    s.qvRtMax = NAN;  // JSON has no NaN
    s.dataFormat = "ms2", s.spectra = 3, s.dataRtMin = 0.5, s.dataRtMax = 2, s.dataRtUnit = "minute";
    s.pos = 2, s.neg = 1, s.noPrecursor = 1, s.singlePrecursor = 1, s.multiplePrecursors = 1;
    // Index 0 is written as "unknown" and the other indexes under their own number.
    s.chargeHistogram[0] = 1, s.chargeHistogram[2] = 2, s.chargeHistogram[3] = 1;
    s.instrumentKept = 1, s.instrumentSeveral = 1;
    s.warnings = {"Warning: w"};
    s.exitStatus = 1;
    EXPECT_EQ(runSummaryJson(s), R"({
  "tool": "tarvex",
  "version": "1.26",
  "commandLine": [
    "tarvex",
    "-j",
    "x.json",
    "a.qv",
    "b.ms2",
    "p.mzML",
    "n.mgf"
  ],
  "paths": {
    "qv": "a.qv",
    "data": "b.ms2",
    "pos": "p.mzML",
    "neg": "n.mgf"
  },
  "options": {
    "contaminantTime": 30,
    "exactMatch": false,
    "gapLimit": 2,
    "maxMass": 8000,
    "minMass": 600,
    "exactPpm": 10,
    "persistPpm": 5,
    "minScans": 3,
    "rtWindow": 0.5,
    "annotatedMgf": true,
    "threads": 1
  },
  "qv": {
    "scans": 2,
    "hits": 5,
    "rtMin": 1.25,
    "rtMax": null
  },
  "peptides": {
    "persistent": 0,
    "afterContaminants": 0,
    "kept": 0,
    "removed": 0
  },
  "data": {
    "format": "ms2",
    "spectra": 3,
    "rtMin": 0.5,
    "rtMax": 2,
    "rtUnit": "minute"
  },
  "pos": 2,
  "neg": 1,
  "precursors": {
    "none": 1,
    "single": 1,
    "multiple": 1
  },
  "chargeHistogram": {
    "unknown": 1,
    "1": 0,
    "2": 2,
    "3": 1,
    "4": 0,
    "5": 0,
    "6": 0,
    "7": 0,
    "8": 0,
    "9": 0,
    "outOfRange": 0
  },
  "instrumentCharge": {
    "kept": 1,
    "other": 0,
    "several": 1
  },
  "completed": false,
  "warnings": [
    "Warning: w"
  ],
  "errors": [],
  "exitStatus": 1
}
)");
}

// The walk during the read takes hits out of the scans before they are
// counted: the count is still that of the file.
TEST(RunSummary, HitsAreCountedAsReadWhenTheWalkRunsDuringTheRead) {
    std::string text;
    // Four scans with a hit at 1000.0 each and a second hit at 1500.0 in scan 2 make 5 hits. The
    // first recurs in all four scans and the second in one, hence a single persistent peptide
    // below.
    for (int scan = 1; scan <= 4; ++scan) {
        text += "S\t" + std::to_string(scan) + "\t" + std::to_string(scan) + ".0\tx\n";
        text += "P\t1000.0\t2\t10\t501.0\t501.0-502.0\t0\t_\t0.9\n";
        if (scan == 2) text += "P\t1500.0\t2\t10\t751.0\t751.0-752.0\t0\t_\t0.9\n";
    }
    ScratchFile file(text);
    for (bool keep : {true, false}) {
        PrecursorMatcher m;
        m.findWhileReading = true;
        m.keepUntakenHits = keep;
        // Declared inside the loop, so standard output is restored at the end of each round, also
        // when the assertion below returns early.
        StdoutCapture capture;
        ASSERT_TRUE(m.readResultsFile(file.c_str()));
        RunSummary s;
        s.noteResultsFile(m);
        EXPECT_EQ(s.qvScans, 4);
        EXPECT_EQ(s.qvHits, 5);
        m.findPersistentPeptides();
        s.notePeptides(m);
        EXPECT_EQ(s.persistent, 1);
    }
}

TEST(RunSummary, CountsFromTheMatcherAndTheLog) {
    PrecursorMatcher m;
    EXPECT_FALSE(RunSummary().qvRtMin);
    m.scans.resize(3);
    // Out of order on purpose: the smallest and largest times are 2 and 9, while the first and
    // last scans have 5 and 9.
    m.scans[0].retentionTime = 5, m.scans[1].retentionTime = 2, m.scans[2].retentionTime = 9;
    m.scans[1].hits.resize(4);
    m.scans[2].hits.resize(1);
    RunSummary s;
    s.noteResultsFile(m);
    EXPECT_EQ(s.qvScans, 3);
    EXPECT_EQ(s.qvHits, 5);
    EXPECT_EQ(*s.qvRtMin, 2);
    EXPECT_EQ(*s.qvRtMax, 9);

    // Two kept; removed: one contaminant (span 40 > 30), one out of range.
    m.contaminantTime = 30;
    m.peptides.resize(2);
    m.removedPeptides.resize(2);
    m.removedPeptides[0].firstRetentionTime = 10, m.removedPeptides[0].lastRetentionTime = 50;
    // A span of exactly 30 is not above the limit, so this peptide still counts as having passed
    // the contaminant step: 2 kept + 2 removed = 4 persistent, less 1 contaminant = 3.
    m.removedPeptides[1].firstRetentionTime = 10, m.removedPeptides[1].lastRetentionTime = 40;
    s.notePeptides(m);
    EXPECT_EQ(s.persistent, 4);
    EXPECT_EQ(s.afterContaminants, 3);
    EXPECT_EQ(s.kept, 2);
    EXPECT_EQ(s.removed, 2);

    RunLog log;
    log.channel = nullptr;
    log.messages = {"Warning: a", "Error! b", "Warning: c"};
    s.noteMessages(log);
    EXPECT_EQ(s.warnings, (std::vector<std::string>{"Warning: a", "Warning: c"}));
    EXPECT_EQ(s.errors, (std::vector<std::string>{"Error! b"}));

    s.noteDataFormat(SpectrumFileFormat::cms2);
    EXPECT_EQ(s.dataFormat, "cms2");
    EXPECT_EQ(s.dataRtUnit, "minute");
    s.noteDataFormat(SpectrumFileFormat::mzML);
    EXPECT_EQ(s.dataRtUnit, "second");
    // The name left by the previous format must be cleared, not kept.
    s.noteDataFormat(SpectrumFileFormat::unrecognized);
    EXPECT_EQ(s.dataFormat, "");

    s.notePosCharges({2, 3}, 3, 1);  // kept
    s.notePosCharges({}, 2, 1);      // the instrument gave none: another
    s.notePosCharges({2}, 3, 1);     // another
    // Charge 2 is in the instrument's list, yet the last argument of 2 makes this "several": that
    // case wins over "kept".
    s.notePosCharges({2}, 2, 2);     // several
    EXPECT_EQ(s.instrumentKept, 1);
    EXPECT_EQ(s.instrumentOther, 2);
    EXPECT_EQ(s.instrumentSeveral, 1);

    // Starts at 0 so that ENOENT can come from the failed call alone.
    int err = 0;
    EXPECT_FALSE(writeRunSummary(s, "/nonexistent-folder/s.json", err));
    EXPECT_EQ(err, ENOENT);
}

}  // namespace
