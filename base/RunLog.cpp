/*
 * Counts messages and failures as they are reported, prints or holds their lines, and settles the
 * account at the end. The per-file calls first ask takeSlot whether the cap leaves room and then
 * go through print, which the uncapped calls reach directly. Lost spectra only add to totals,
 * which finish turns into a single line, so finish has to come after the last report.
 */
#include "base/RunLog.h"

namespace {

// Returns true when a message about `file` may still be printed.
bool takeSlot(RunLog& log, std::string_view file) {
    // The maps compare with std::less<>, so a string_view is looked up as it is and a string is
    // built only for a file's first entry.
    auto it = log.perFile.find(file);
    if (it == log.perFile.end()) it = log.perFile.emplace(std::string(file), RunLog::FileCount{}).first;
    if (it->second.shown < RunLog::kMessagesPerFile) {
        ++it->second.shown;
        return true;
    }
    ++it->second.hidden;
    return false;
}

void writeLine(std::FILE* channel, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), channel);
    std::fputc('\n', channel);
}

void print(RunLog& log, const char* prefix, std::string_view text) {
    std::string line = std::string(prefix) + std::string(text);
    if (log.holding) {
        // Copied, not moved, because the same line still goes into messages below.
        log.held.push_back(line);
    } else {
        std::fflush(stdout);  // keeps the order of the two channels on a terminal
        writeLine(log.channel, line);
        std::fflush(log.channel);
    }
    // Messages that takeSlot turned away never come here, so this list holds neither them nor
    // anything after its 200th line.
    if (log.messages.size() < 200) log.messages.push_back(std::move(line));
}

}  // namespace

void RunLog::error(std::string_view file, std::string_view text) {
    failed = true;
    ++errors;
    if (takeSlot(*this, file)) print(*this, "Error! ", text);
}

void RunLog::warning(std::string_view file, std::string_view text) {
    ++warnings;
    if (takeSlot(*this, file)) print(*this, "Warning: ", text);
}

void RunLog::errorAlways(std::string_view text) {
    failed = true;
    ++errors;
    print(*this, "Error! ", text);
}

void RunLog::warningAlways(std::string_view text) {
    ++warnings;
    print(*this, "Warning: ", text);
}

void RunLog::release() {
    // Cleared even when nothing waits, so that later lines print at once.
    holding = false;
    if (held.empty()) return;
    std::fflush(stdout);
    for (const std::string& line : held) writeLine(channel, line);
    std::fflush(channel);
    held.clear();
}

void RunLog::spectraNotRead(std::string_view file, std::int64_t count) {
    failed = true;
    auto it = notRead.find(file);
    if (it == notRead.end()) it = notRead.emplace(std::string(file), 0).first;
    it->second += count;
}

void RunLog::spectraNotWritten(std::string_view output, std::int64_t count) {
    failed = true;
    auto it = notWritten.find(output);
    if (it == notWritten.end()) it = notWritten.emplace(std::string(output), 0).first;
    it->second += count;
}

void RunLog::finish() {
    // Released first, so that the held lines come before the closing ones and print writes those
    // straight out.
    release();
    for (const auto& [file, count] : perFile) {
        if (count.hidden == 0) continue;
        std::string text = std::to_string(count.hidden) + " more messages about " + file + " were not shown.";
        print(*this, failed ? "Error! " : "Warning: ", text);
    }
    if (notRead.empty() && notWritten.empty()) return;
    std::string text;
    for (const auto& [file, count] : notRead) {
        if (!text.empty()) text += "; ";
        text += std::to_string(count) + " spectra of " + file + " were not read";
    }
    for (const auto& [file, count] : notWritten) {
        if (!text.empty()) text += "; ";
        text += std::to_string(count) + " spectra were not written to " + file;
    }
    text += '.';
    print(*this, "Error! ", text);
}

RunLog& defaultRunLog() {
    static RunLog log;
    return log;
}
