#pragma once
// A run log for tests: it prints nowhere and tells what it took in.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/RunLog.h"

struct QuietLog {
    RunLog log;

    QuietLog() { log.channel = std::tmpfile(); }
    ~QuietLog() { std::fclose(log.channel); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

    // Its messages, one a line.
    std::string lines() const {
        std::string out;
        for (const std::string& m : log.messages) out += m + "\n";
        return out;
    }
    // Spectra it counts as not read, over every file.
    std::int64_t notRead() const {
        std::int64_t n = 0;
        for (const auto& [file, count] : log.notRead) n += count;
        return n;
    }
};
