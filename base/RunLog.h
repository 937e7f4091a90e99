#pragma once
// The run log: the one place that decides where our own messages go and
// whether the run has failed.
//
// Channel rule: lines that the tool's documented console output holds (phase
// lines, progress, the report, the per-format lines it has always printed)
// are printed where they always were, by their own code. Every other message
// goes through this log to standard error, begins with "Error!" or
// "Warning:", and names the file and, where it applies, the scan, line or
// byte. Errors mark the run failed (exit status 1); warnings change nothing.
//
// Messages about one file are capped: after kMessagesPerFile of them the rest
// are counted and one line at finish() says how many were not shown.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct RunLog {
    static constexpr int kMessagesPerFile = 20;

    std::FILE* channel = stderr;
    bool failed = false;

    // Per file (or output) path: messages printed and held back.
    struct FileCount {
        int shown = 0;
        std::int64_t hidden = 0;
    };
    std::map<std::string, FileCount, std::less<>> perFile;

    // Spectra of a data file that were not read (skipped, or lost after
    // damage or a read error, where the file says how many it holds), and
    // spectra that could not be written to an output.
    std::map<std::string, std::int64_t, std::less<>> notRead;
    std::map<std::string, std::int64_t, std::less<>> notWritten;

    // While held (a progress line is open on standard output), lines wait
    // here and are printed, in order, on release.
    bool holding = false;
    std::vector<std::string> held;

    std::int32_t warnings = 0;
    std::int32_t errors = 0;
    // The texts of the messages, for the run summary (capped like the lines).
    std::vector<std::string> messages;

    // "Error! <text>" about `file` (capped per file); marks the run failed.
    void error(std::string_view file, std::string_view text);
    // "Warning: <text>" about `file` (capped per file).
    void warning(std::string_view file, std::string_view text);
    // An error that no cap may hide (refusals, the final account).
    void errorAlways(std::string_view text);
    void warningAlways(std::string_view text);
    // Marks the run failed without a message of its own (the message was a
    // documented console line).
    void fail() { failed = true; }

    void hold() { holding = true; }
    void release();

    void spectraNotRead(std::string_view file, std::int64_t count);
    void spectraNotWritten(std::string_view output, std::int64_t count);

    // Prints the held-back counts and the one line that accounts for spectra
    // not read or not written. Call once, at the end of the run.
    void finish();
};

// The log of code that was given none (tests, tools that run one reader).
RunLog& defaultRunLog();
