/*
 * Turns an argument vector into one matching run and its exit status. runTarvex first answers
 * --version, --help and command lines that are too short. readFlags then fills the matcher and the
 * run settings, and the path checks must pass before the matcher is given a file. After that the
 * matcher reads the QV results, finds the persistent peptides and matches the spectra, in that
 * order. Messages go through one RunLog, whose failed mark decides between status 0 and 1. With -j
 * the run summary is written last, so that it can hold the exit status and the logged messages.
 */
#include "driver/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <string>
#include <string_view>
#include <vector>

#include "assign/PrecursorMatcher.h"
#include "assign/RunSummary.h"
#include "base/OutputTarget.h"
#include "base/RunLog.h"
#include "base/TextNumbers.h"

namespace {

constexpr const char* kVersionLine = "Tarvex, v1.26, Dec 31, 2009\n";
constexpr const char* kVersion = "1.26";
constexpr const char* kBanner =
    "Tarvex, v1.26, Dec 31, 2009\n"
    "  Precursor charge states and masses for MS/MS spectra,\n"
    "  from the isotope distributions that Quenvar finds in MS1 scans.\n";

constexpr const char* kInvalidFlag = "Invalid flag!\n";

constexpr const char* kUsage =
    "Usage: tarvex [flags] <QV file> <Data file> <Pos file> <Neg file>\n"
    "\n  QV files are Quenvar generated results files.\n"
    "  Available from the Quenvar project's distribution page.\n"
    "\n  Data files contain the MS/MS data to be used.\n"
    "  Acceptable formats:\n"
    "    Thermo RAW (Windows only), .mzXML, .mzML\n"
    "    .ms2, .bms2, .cms2 (Extracted with Pullspec)\n"
    "  Available from the Pullspec project's distribution page.\n"
    "\n  Pos and Neg files are output files for matches and non-matches, respectively.\n"
    "  Acceptable formats (specify with file extension):\n"
    "    .ms2, .bms2, .cms2, .mgf, .mzML, .mzML.gz\n"
    "\nExample: tarvex -p 5 Peptides.qv RawData.RAW Matches.ms2 NoMatch.ms2\n"
    "\nFlags:\n"
    "  -a        Annotated MGF: titles naming the run, data file and spectrum,\n"
    "            retention times in seconds, scan numbers, and Neg spectra\n"
    "            with their own charge states.\n"
    "\n"
    "  -c <num>  Ignore peptides that persist for this length in time.\n"
    "            These peptides are considered contaminants.\n"
    "            The unit of time is whatever unit is used in your data file.\n"
    "            Default value: 30\n"
    "\n"
    "  -e        Use exact match to precursor ion. Rather than use wide\n"
    "            precursor boundaries, this flag forces Tarvex to match\n"
    "            precursors to the base isotope peak identified in Quenvar.\n"
    "            The tolerance is set with the -p flag.\n"
    "\n"
    "  -g <num>  Gap size tolerance when checking for peptides across consecutive\n"
    "            scans.\n"
    "            Default value: 2\n"
    "\n"
    "  -j <path> Write a summary of the run as JSON to this file.\n"
    "\n"
    "  -m <num>  Only consider peptides below this maximum mass in daltons.\n"
    "            Default value: 8000\n"
    "\n"
    "  -n <num>  Only consider peptides above this minimum mass in daltons.\n"
    "            Default value: 600\n"
    "\n"
    "  -p <num>  Sets the tolerance (+/- ppm) for exact match searches.\n"
    "            Default value: 10\n"
    "\n"
    "  -r <num>  Sets the tolerance (+/- ppm) for finding persistent peptides.\n"
    "            Default value: 5\n"
    "\n"
    "  -s <num>  Number of consecutive scans over which a peptide must be\n"
    "            observed to be considered real. Gaps in persistence are allowed\n"
    "            when setting the -g flag.\n"
    "            Default value: 3\n"
    "\n"
    "  -t <num>  Sets the tolerance (+/- minutes) around the retention\n"
    "            time over which a peptide can be matched to the MS/MS\n"
    "            spectrum.\n"
    "            Default value: 0.5\n"
    "\n"
    "  -T <num>  Threads to use. With mzML outputs, more than one checksums\n"
    "            the data file and codes the spectra beside the matching;\n"
    "            the files written are the same for every value.\n"
    "            Default value: 1\n"
    "\n"
    "\nPlease read the README.txt file for more information on Tarvex.\n";

// Exit status of a command line that cannot be run as given.
constexpr int kUsageError = 2;

// Indexed by position among the last four arguments. The path checks rely on the inputs standing
// at 0 and 1 and the outputs at 2 and 3.
const char* const kPathRoles[4] = {"QV file", "data file", "Pos file", "Neg file"};
constexpr const char* kSummaryRole = "run summary file";

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

std::string numberText(double v) {
    char text[64];
    // Six significant digits, so 1234567 is shown as 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// True when only white space follows the first `used` characters.
bool wholly(std::string_view text, std::size_t used) {
    // Without this test an empty text would pass the loop below as wholly read, though no number
    // was found in it.
    if (used == 0) return false;
    for (std::size_t i = used; i < text.size(); ++i)
        if (!isCSpace(text[i])) return false;
    return true;
}

// Decimal values read as strtod does: 0 when there is no number. A text that
// is not wholly a number gets a warning naming the flag and the value used.
double decimalValue(const char* flag, const char* text, RunLog& log) {
    double value = 0;
    std::size_t used = parseDouble(text, value);
    // With "10ppm" two characters are used and the rest is not white space, so 10 is kept and a
    // warning is logged; "10 " passes silently.
    if (!wholly(text, used)) {
        log.warningAlways("The value of " + std::string(flag) + ", " + quoted(text) + ", is not " +
                          (used == 0 ? "a number" : "wholly a number") + "; it is read as " + numberText(value) +
                          ".");
    }
    return value;
}

// Integer values read as atoi does ("1.5" and "1e3" give 1), saturated to
// the int32 range; warned about as decimalValue.
std::int32_t integerValue(const char* flag, const char* text, RunLog& log) {
    std::int32_t value = 0;
    std::size_t used = parseInt32(text, value);
    if (!wholly(text, used)) {
        log.warningAlways("The value of " + std::string(flag) + ", " + quoted(text) + ", is not " +
                          (used == 0 ? "a number" : "a whole number") + "; it is read as " + std::to_string(value) +
                          ".");
    }
    return value;
}

// An unknown character gives true as well. That does not affect the stepping in readFlags, whose
// switch returns before the step is made.
bool takesValue(char flag) { return flag != 'e' && flag != 'a'; }

// More threads than this are taken as this many: a pool that large gains
// nothing and a typing slip must not start a million threads.
constexpr std::int32_t kMaxThreads = 256;

std::int32_t threadCount(const char* text, RunLog& log) {
    std::int32_t n = integerValue("-T", text, log);
    // A text such as "abc" is read as 0, so it draws two warnings, the one from integerValue and
    // the one below, and the run uses one thread.
    if (n >= 1 && n <= kMaxThreads) return n;
    // 0 and -4 become 1, and 1000 becomes 256. The message below spells the limit out as text, so
    // it must be changed together with kMaxThreads.
    std::int32_t used = n < 1 ? 1 : kMaxThreads;
    log.warningAlways("The value of -T, " + quoted(text) + ", is " + (n < 1 ? "below 1" : "above 256") +
                      "; " + std::to_string(used) + (used == 1 ? " thread is" : " threads are") + " used.");
    return used;
}

// Refuses a command line whose file positions hold a name that looks like a
// flag, or whose outputs name an input or each other, before anything is
// read or written.
bool pathsAreSafe(char** paths, RunLog& log) {
    for (int k = 0; k < 4; ++k) {
        // Only the first character counts, so a lone "-" is refused too. This catches a forgotten
        // file name: in "tarvex -e a.qv d.mzML m.ms2" the last four arguments begin at -e, which
        // readFlags therefore never sees as a flag.
        if (paths[k][0] != '-') continue;
        log.errorAlways("The " + std::string(kPathRoles[k]) + " argument is " + quoted(paths[k]) +
                        ", which looks like a flag: the last four arguments must be the QV file, the data file, "
                        "the Pos file and the Neg file (write ./" +
                        paths[k] + " for a file of that name). Nothing was read or written.");
        return false;
    }
    // Pos is compared with both inputs, and Neg with both inputs and Pos. The two inputs are not
    // compared with each other.
    for (int out = 2; out < 4; ++out) {
        for (int in = 0; in < out; ++in) {
            if (!sameFile(paths[out], paths[in])) continue;
            std::string text = "The " + std::string(kPathRoles[out]) + " " + paths[out] + " and the " +
                               kPathRoles[in] + " " + paths[in] + " are the same file; ";
            text += in < 2 ? "an output may not replace an input." : "each output needs a file of its own.";
            log.errorAlways(text + " Nothing was read or written.");
            return false;
        }
    }
    return true;
}

// The run summary file may be none of the four files of the run.
bool summaryPathIsSafe(const char* summary, char** paths, RunLog& log) {
    for (int k = 0; k < 4; ++k) {
        if (!sameFile(summary, paths[k])) continue;
        std::string text = "The " + std::string(kSummaryRole) + " " + summary + " and the " + kPathRoles[k] + " " +
                           paths[k] + " are the same file; ";
        text += k < 2 ? "an output may not replace an input." : "each output needs a file of its own.";
        log.errorAlways(text + " Nothing was read or written.");
        return false;
    }
    return true;
}

// The parts of the summary that the command line gives.
void startSummary(RunSummary& s, int argc, char** argv, const PrecursorMatcher& m) {
    s.version = kVersion;
    s.commandLine.assign(argv, argv + argc);
    // Counted from the end, because the number of flag arguments varies. argc must be at least 5,
    // which runTarvex checks before it gets here.
    s.qvPath = argv[argc - 4];
    s.dataPath = argv[argc - 3];
    s.posPath = argv[argc - 2];
    s.negPath = argv[argc - 1];
    // Copied after readFlags has run, so these are the values in force rather than the texts
    // given: the thread count is already limited and minScans is already one above the -s value.
    s.contaminantTime = m.contaminantTime;
    s.gapLimit = m.gapLimit;
    s.maxMass = m.maxMass;
    s.minMass = m.minMass;
    s.exactPpm = exactPpm;
    s.persistPpm = m.persistPpm;
    s.minScans = m.minScans;
    s.rtWindow = rtWindow;
    s.exactMatch = exactMatch;
    s.annotatedMgf = m.annotatedMgf;
    s.threads = m.threads;
}

// Settings under which no spectrum can be matched.
void warnAboutSettings(const PrecursorMatcher& m, RunLog& log) {
    // A window of exactly 0 draws no warning, and neither do equal mass limits in the test below.
    if (rtWindow < 0)
        log.warningAlways("-t is below 0 (" + numberText(rtWindow) + "): no spectrum can be matched.");
    if (m.maxMass < m.minMass)
        log.warningAlways("-m (" + numberText(m.maxMass) + ") is below -n (" + numberText(m.minMass) +
                          "): no peptide is kept, so no spectrum can be matched.");
}

int endRun(int status) {
    std::fflush(stdout);
    return status;
}

}  // namespace

void printUsage() { std::fputs(kUsage, stdout); }

bool readFlags(int argc, char** argv, PrecursorMatcher& matcher) {
    // Callers of this form lose the -j path: the flag is still accepted and its value skipped, but
    // the path ends with this local.
    const char* summaryPath = nullptr;
    return readFlags(argc, argv, matcher, summaryPath);
}

bool readFlags(int argc, char** argv, PrecursorMatcher& matcher, const char*& summaryPath) {
    // matcher.log must point to a log before the call, as runTarvex arranges.
    RunLog& log = *matcher.log;
    // A flag's value is the next argument, whatever it is.
    for (int i = 1; i < argc - 4;) {
        const char* arg = argv[i];
        // An empty argument and a lone "-" both give the null character, which leads to the
        // default case below.
        char flag = arg[0] == '-' ? arg[1] : '\0';
        // Within the vector, because i is below argc - 4 and so at least four arguments follow
        // this one.
        const char* value = argv[i + 1];
        const char name[3] = {'-', flag, '\0'};
        const std::string flagName(name);
        // strchr also finds the null that ends the list, so without the first test a lone "-"
        // would count as a known flag.
        bool known = flag != '\0' && std::strchr("acegjmnprstT", flag) != nullptr;
        // For "-p5 7" the flag is -p and its value is 7; the attached 5 is ignored apart from this
        // warning.
        if (known && arg[2] != '\0') {
            std::string text = "The flag " + quoted(arg) + " is read as ";
            text += flagName;
            if (takesValue(flag)) text += "; its value is the next argument, " + quoted(value);
            log.warningAlways(text + ".");
        }
        // In "tarvex -p a.qv d.mzML m.ms2 n.ms2" argc is 6 and i is 1, so a.qv serves both as the
        // tolerance and as the QV file. This only warns, and the run goes on.
        if (known && takesValue(flag) && i + 1 == argc - 4) {
            std::string text = flagName;
            text += " takes its value from the next argument, " + quoted(value);
            log.warningAlways(text + ", which is also read as the QV file: was the value left out?");
        }
        // A flag given twice overwrites its earlier value, so the last one counts.
        switch (flag) {
        case 'a': matcher.annotatedMgf = true; break;
        case 'c': matcher.contaminantTime = decimalValue(name, value, log); break;
        case 'e': exactMatch = true; break;
        case 'g': matcher.gapLimit = integerValue(name, value, log); break;
        // Only the pointer into argv is kept, so argv must stay valid for as long as the path is
        // used.
        case 'j': summaryPath = value; break;
        case 'm': matcher.maxMass = decimalValue(name, value, log); break;
        case 'n': matcher.minMass = decimalValue(name, value, log); break;
        case 'p': exactPpm = decimalValue(name, value, log); break;
        case 'r': matcher.persistPpm = decimalValue(name, value, log); break;
        // Stores one more than the value given, so -s 3 gives 4. The conversion to double comes
        // before the addition, so the largest int32 value does not overflow.
        case 's': matcher.minScans = double(integerValue(name, value, log)) + 1.0; break;
        case 't': rtWindow = decimalValue(name, value, log); break;
        case 'T': matcher.threads = threadCount(value, log); break;
        default:
            std::fputs(kInvalidFlag, stdout);
            std::fputs("\n", stdout);
            printUsage();
            if (arg[0] == '-') {
                log.errorAlways("Invalid flag " + quoted(arg) + " (argument " + std::to_string(i) +
                                "); the flags are -a, -c, -e, -g, -j, -m, -n, -p, -r, -s, -t and -T.");
            } else {
                log.errorAlways("Argument " + std::to_string(i) + ", " + quoted(arg) +
                                ", stands where a flag belongs: flags come first, and the last four arguments are "
                                "the QV file, the data file, the Pos file and the Neg file.");
            }
            // Flags read before this one have already changed the matcher and the run settings, so
            // a caller should not start a run with them after false.
            return false;
        }
        // A flag that took the QV path as its value moves i to argc - 3, one past the bound, and
        // the loop still ends.
        i += takesValue(flag) ? 2 : 1;
    }
    // Done once all flags are read, since -m and -n may come in either order and a later flag may
    // replace an earlier value.
    warnAboutSettings(matcher, log);
    return true;
}

int runTarvex(int argc, char** argv) {
    // Comes before the banner, so that --version prints its one line alone. Every argument is
    // looked at, so the word also counts where it stands as a flag's value or a file name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(kVersionLine, stdout);
            return endRun(0);
        }
    }
    // Declared before the matcher, which holds a pointer to it, so that it is destroyed after the
    // matcher.
    RunLog runLog;
    PrecursorMatcher matcher;
    matcher.log = &runLog;
    std::fputs(kBanner, stdout);
    // These three settings are not members of the matcher. They get their defaults here, before
    // readFlags can change them, so that a second call in the same process does not start from the
    // values of the last one.
    exactPpm = 10.0;
    rtWindow = 0.5;
    exactMatch = false;

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            printUsage();
            return endRun(0);
        }
    }
    if (argc < 5) {
        printUsage();
        if (argc == 1) return endRun(0);
        runLog.errorAlways(std::to_string(argc - 1) + (argc == 2 ? " argument was" : " arguments were") +
                           " given; a run needs four: the QV file, the data file, the Pos file and the Neg file.");
        return endRun(kUsageError);
    }

    const char* summaryPath = nullptr;
    if (!readFlags(argc, argv, matcher, summaryPath)) return endRun(kUsageError);
    if (!pathsAreSafe(argv + argc - 4, runLog)) return endRun(kUsageError);
    RunSummary summary;
    OutputTarget summaryTarget;
    if (summaryPath) {
        // The order matters: the path is first compared with the four files of the run, so
        // prepareOutput is not called for one found to be the same file as an input.
        if (!summaryPathIsSafe(summaryPath, argv + argc - 4, runLog) ||
            !prepareOutput(summaryTarget, summaryPath, kSummaryRole, runLog))
            return endRun(kUsageError);
        startSummary(summary, argc, argv, matcher);
        matcher.summary = &summary;
    }

    int status = 1;
    matcher.findWhileReading = true;
    matcher.keepUntakenHits = false;
    // When the QV file cannot be read the later phases are skipped, but control still reaches the
    // end, where the log is finished and the summary written.
    if (matcher.readResultsFile(argv[argc - 4])) {
        summary.noteResultsFile(matcher);
        matcher.findPersistentPeptides();
        summary.notePeptides(matcher);
        // The removed peptides have been reported: their memory is given
        // back before the matching phase builds its tables.
        std::vector<PersistentPeptide>().swap(matcher.removedPeptides);
        status = matcher.matchSpectra(argv[argc - 3], argv[argc - 2], argv[argc - 1]);
    }
    std::fflush(stdout);
    runLog.finish();
    // Only -2 is taken over from the matching. Any other status gives way to the log: 1 where it
    // has marked a failure, otherwise 0.
    const int exitStatus = status == -2 ? -2 : runLog.failed ? 1 : 0;
    if (!summaryPath) return endRun(exitStatus);
    // Written whatever the run's end, with what is known.
    summary.exitStatus = exitStatus;
    // Taken before the summary is written, so an error in writing or committing the summary shows
    // in the log but not among the summary's messages.
    summary.noteMessages(runLog);
    int error = 0;
    // Goes to the target's writePath; commitOutput below completes the output, and after a failed
    // write discardOutput is called instead.
    if (!writeRunSummary(summary, summaryTarget.writePath.c_str(), error)) {
        runLog.errorAlways("Cannot write file " + std::string(summaryPath) + ": " + std::strerror(error) + ".");
        discardOutput(summaryTarget);
        // A summary that cannot be written turns success into 1, while an earlier 1 or -2 is kept.
        return endRun(exitStatus == 0 ? 1 : exitStatus);
    }
    if (!commitOutput(summaryTarget, kSummaryRole, runLog)) return endRun(exitStatus == 0 ? 1 : exitStatus);
    return endRun(exitStatus);
}
