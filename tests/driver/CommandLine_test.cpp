/*
 * Checks how command-line arguments become settings, warnings, printed text and an exit status.
 * Some tests hand a built argv to readFlags and compare the matcher's fields, the global settings
 * or the logged messages; the usage test runs the whole program entry with stdout captured. The
 * global settings outlive a test, so the tests that call readFlags put back the defaults they
 * changed.
 */
#include "driver/CommandLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "assign/TestFiles.h"

namespace {

struct Arguments {
    std::vector<std::string> text;
    std::vector<char*> pointers;

    // The pointers are taken only after the program name is inserted, since the insertion moves
    // the strings and short ones keep their characters inside the object. For the same reason a
    // copy of this struct would still point into the original's strings. The closing null matches
    // argv[argc] and is left out of count().
    explicit Arguments(std::vector<std::string> args) : text(std::move(args)) {
        text.insert(text.begin(), "tarvex");
        for (std::string& s : text) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int count() const { return int(text.size()); }
    char** vector() { return pointers.data(); }
};

// What a row expects, starting from the values that hold when no flag is given, which the first
// row checks. minScans is a double because a row expects 2147483648, one more than an int32 can
// hold.
struct Options {
    double persistPpm = 5, contaminantTime = 30, maxMass = 8000, minMass = 600, minScans = 3, gapLimit = 2;
    double exactPpm = 10, rtWindow = 0.5;
    bool exactMatch = false;
    std::int32_t threads = 1;
};

TEST(CommandLine, FlagsBeforeTheLastFourArguments) {
    const std::vector<std::string> paths = {"a.qv", "b.RAW", "pos.ms2", "neg.ms2"};
    struct Row {
        std::vector<std::string> flags;
        Options want;
    };
    auto with = [](auto change) {
        Options o;
        change(o);
        return o;
    };
    // The value of -s is stored plus one: 3 gives 4, and abc, read as 0, gives 1. -g reads a
    // leading whole number only, so 1.5 and 1e3 both give 1, and it saturates at the int limits.
    // The other settings take decimals, exponents and hexadecimal (0x10 is 16). Only the first
    // letter after the dash counts, so -pp acts as -p; a repeated flag keeps its last value; -T is
    // clamped to 1 to 256.
    const Row rows[] = {
        {{}, Options{}},
        {{"-e"}, with([](Options& o) { o.exactMatch = true; })},
        {{"-p", "5", "-e", "-t", "1"}, with([](Options& o) { o.exactPpm = 5, o.exactMatch = true, o.rtWindow = 1; })},
        {{"-c", "12.5", "-m", "5e3", "-n", " -1", "-r", "0x10"},
         with([](Options& o) { o.contaminantTime = 12.5, o.maxMass = 5000, o.minMass = -1, o.persistPpm = 16; })},
        {{"-s", "3"}, with([](Options& o) { o.minScans = 4; })},
        {{"-s", "0"}, with([](Options& o) { o.minScans = 1; })},
        {{"-s", "abc"}, with([](Options& o) { o.minScans = 1; })},
        {{"-s", "2147483647"}, with([](Options& o) { o.minScans = 2147483648.0; })},
        {{"-g", "0"}, with([](Options& o) { o.gapLimit = 0; })},
        {{"-g", "1.5"}, with([](Options& o) { o.gapLimit = 1; })},
        {{"-g", "1e3"}, with([](Options& o) { o.gapLimit = 1; })},
        {{"-g", " +7x"}, with([](Options& o) { o.gapLimit = 7; })},
        {{"-g", "-99999999999"}, with([](Options& o) { o.gapLimit = INT_MIN; })},
        {{"-t", "1", "-t", "2"}, with([](Options& o) { o.rtWindow = 2; })},
        {{"-pp", "3"}, with([](Options& o) { o.exactPpm = 3; })},
        {{"-p", "junk"}, with([](Options& o) { o.exactPpm = 0; })},
        {{"-t", "inf"}, with([](Options& o) { o.rtWindow = INFINITY; })},
        {{"-T", "4"}, with([](Options& o) { o.threads = 4; })},
        {{"-T", "0"}, with([](Options& o) { o.threads = 1; })},
        {{"-T", "99999"}, with([](Options& o) { o.threads = 256; })},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.flags;
        args.insert(args.end(), paths.begin(), paths.end());
        std::string name;
        for (const std::string& a : row.flags) name += a + " ";
        SCOPED_TRACE(name);
        Arguments argv(args);
        PrecursorMatcher m;
        // These three are globals, so without the reset a row would inherit the flags of the row
        // before. The matcher needs none, being new for each row.
        exactPpm = 10, rtWindow = 0.5, exactMatch = false;
        EXPECT_TRUE(readFlags(argv.count(), argv.vector(), m));
        EXPECT_EQ(m.persistPpm, row.want.persistPpm);
        EXPECT_EQ(m.contaminantTime, row.want.contaminantTime);
        EXPECT_EQ(m.maxMass, row.want.maxMass);
        EXPECT_EQ(m.minMass, row.want.minMass);
        EXPECT_EQ(m.minScans, row.want.minScans);
        EXPECT_EQ(m.gapLimit, row.want.gapLimit);
        EXPECT_EQ(exactPpm, row.want.exactPpm);
        EXPECT_EQ(rtWindow, row.want.rtWindow);
        EXPECT_EQ(exactMatch, row.want.exactMatch);
        EXPECT_EQ(m.threads, row.want.threads);
    }
    exactPpm = 10, rtWindow = 0.5, exactMatch = false;
}

// The paths are the last four arguments whatever stands before them, so a.qv serves twice here: as
// the value of -p, where it reads as 0, and as the QV path. The flags still count as valid.
TEST(CommandLine, ValueFlagJustBeforeThePathsTakesTheQvPath) {
    Arguments argv({"-p", "a.qv", "b.RAW", "pos.ms2", "neg.ms2"});
    PrecursorMatcher m;
    EXPECT_TRUE(readFlags(argv.count(), argv.vector(), m));
    EXPECT_EQ(exactPpm, 0);
    exactPpm = 10;
}

std::string runAndCapture(std::vector<std::string> args, int& status) {
    Arguments argv(std::move(args));
    // The capture must begin before the run, or the text would go to the real stdout.
    StdoutCapture capture;
    status = runTarvex(argv.count(), argv.vector());
    return capture.text();
}

TEST(CommandLine, InvalidFlagsPrintTheUsageText) {
    int status = -1;
    const std::string usage = runAndCapture({}, status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(usage.rfind("Tarvex, v1.26, Dec 31, 2009\n", 0), 0u);
    EXPECT_EQ(runAndCapture({"--help"}, status), usage);
    EXPECT_EQ(status, 0);
    // Help also wins when it follows a valid flag and all four paths are present.
    EXPECT_EQ(runAndCapture({"-t", "1", "--help", "a.qv", "b.RAW", "pos.ms2", "neg.ms2"}, status), usage);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(runAndCapture({"--version"}, status), "Tarvex, v1.26, Dec 31, 2009\n");
    EXPECT_EQ(status, 0);
    // Too few arguments is a usage error, not a success.
    EXPECT_EQ(runAndCapture({"a", "b", "c"}, status), usage);
    EXPECT_EQ(status, 2);
    // The banner is all that precedes "Usage: ". An invalid flag prints its message between the
    // banner and the rest, so the expected text below is put together from these two pieces.
    const std::string banner = usage.substr(0, usage.find("Usage: "));

    // In the first row the last four arguments are pos.ms2, neg.ms2, -p and 5, which leaves a.qv
    // where a flag must stand. The others are a capital P, a lone dash, an empty argument, and an
    // unknown flag after a valid one.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"a.qv", "b.RAW", "pos.ms2", "neg.ms2", "-p", "5"},
             {"-P", "5", "a.qv", "b.RAW", "pos.ms2", "neg.ms2"},
             {"-", "a.qv", "b.RAW", "pos.ms2", "neg.ms2"},
             {"", "a.qv", "b.RAW", "pos.ms2", "neg.ms2"},
             {"-p", "5", "-x", "a.qv", "b.RAW", "pos.ms2", "neg.ms2"},
         }) {
        SCOPED_TRACE(args[0]);
        std::string printed = runAndCapture(args, status);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(printed, banner + "Invalid flag!\n\n" + usage.substr(banner.size()));
    }
}

// Values that are not wholly numbers are read by the flag rules, with a
// warning that names the flag, the text and the value used; so are flags
// that take the QV path as their value and settings that match nothing.
TEST(CommandLine, DoubtfulFlagValuesAreWarnedAbout) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> warnings;  // parts of each warning, in order
    };
    // Empty lists mark the edges that stay silent: a trailing blank after a number, a window of
    // exactly 0, and -m equal to -n. One flag can give two warnings, as with -T two, which is
    // first read as 0 and then raised to 1.
    const Row rows[] = {
        {{"-t", "abc"}, {"The value of -t, 'abc', is not a number; it is read as 0."}},
        {{"-t", "0,5"}, {"The value of -t, '0,5', is not wholly a number; it is read as 0."}},
        {{"-g", "1.5"}, {"The value of -g, '1.5', is not a whole number; it is read as 1."}},
        {{"-t", "0.25 "}, {}},
        {{"-t=0.5", "1"}, {"The flag '-t=0.5' is read as -t; its value is the next argument, '1'."}},
        {{"-t"}, {"-t takes its value from the next argument, 'a.qv', which is also read as the QV file",
                  "The value of -t, 'a.qv', is not a number; it is read as 0."}},
        {{"-e", "-p"}, {"-p takes its value", "The value of -p, 'a.qv'"}},
        {{"-t", "-1"}, {"-t is below 0 (-1): no spectrum can be matched."}},
        {{"-m", "500"}, {"-m (500) is below -n (600): no peptide is kept"}},
        {{"-t", "0", "-m", "600"}, {}},
        {{"-T", "2"}, {}},
        {{"-T", "-3"}, {"The value of -T, '-3', is below 1; 1 thread is used."}},
        {{"-T", "300"}, {"The value of -T, '300', is above 256; 256 threads are used."}},
        {{"-T", "two"}, {"The value of -T, 'two', is not a number; it is read as 0.",
                         "The value of -T, 'two', is below 1; 1 thread is used."}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        for (const char* p : {"a.qv", "b.RAW", "pos.ms2", "neg.ms2"}) args.push_back(p);
        SCOPED_TRACE(row.args[0]);
        Arguments argv(args);
        PrecursorMatcher m;
        RunLog log;
        log.channel = std::tmpfile();
        m.log = &log;
        exactPpm = 10, rtWindow = 0.5, exactMatch = false;
        EXPECT_TRUE(readFlags(argv.count(), argv.vector(), m));
        // A differing count ends the test here, because the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(log.messages.size(), row.warnings.size());
        for (std::size_t i = 0; i < row.warnings.size(); ++i) {
            EXPECT_EQ(log.messages[i].rfind("Warning: ", 0), 0u);
            EXPECT_NE(log.messages[i].find(row.warnings[i]), std::string::npos) << log.messages[i];
        }
        // A doubtful value only warns; it does not mark the run as failed.
        EXPECT_FALSE(log.failed);
        std::fclose(log.channel);
    }
    exactPpm = 10, rtWindow = 0.5, exactMatch = false;
}

}  // namespace
