// The run log: held lines while a progress line is open, per-file caps and
// the final account of spectra not read or not written.

#include "base/RunLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Pending writes are flushed, then the whole file is read from its start. Reading to the end
// leaves the position there, so a test can look at the channel, log more and look again, with the
// new lines appended.
std::string channelText(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    return out;
}

TEST(RunLog, HeldLinesComeOutInOrderOnRelease) {
    RunLog log;
    log.channel = std::tmpfile();
    log.warning("a.ms2", "first");
    log.hold();
    log.error("pos.ms2", "second");
    log.warningAlways("third");
    EXPECT_EQ(channelText(log.channel), "Warning: first\n");
    log.release();
    EXPECT_EQ(channelText(log.channel), "Warning: first\nError! second\nWarning: third\n");
    EXPECT_TRUE(log.failed);
    std::fclose(log.channel);
}

TEST(RunLog, FinishAccountsForCappedMessagesAndLostSpectra) {
    RunLog log;
    log.channel = std::tmpfile();
    for (int i = 0; i < RunLog::kMessagesPerFile + 3; ++i) log.error("run.mzXML", "damage " + std::to_string(i));
    log.spectraNotRead("run.mzXML", 40);
    log.spectraNotWritten("pos.ms2", 19);
    log.hold();  // finish releases what is held
    log.error("neg.ms2", "late");
    log.finish();
    std::string text = channelText(log.channel);
    // The errors count from 0, so the one numbered kMessagesPerFile is the first past the cap; it
    // and the two after it make up the 3 in the closing line.
    EXPECT_EQ(text.find("damage " + std::to_string(RunLog::kMessagesPerFile)), std::string::npos);
    EXPECT_NE(text.find("Error! late\n"), std::string::npos);
    EXPECT_NE(text.find("Error! 3 more messages about run.mzXML were not shown.\n"), std::string::npos);
    const std::string account =
        "Error! 40 spectra of run.mzXML were not read; 19 spectra were not written to pos.ms2.\n";
    // On a shorter text the subtraction below would wrap round and substr would throw. Comparing
    // the tail shows that the account is the last thing written.
    ASSERT_GE(text.size(), account.size());
    EXPECT_EQ(text.substr(text.size() - account.size()), account);
    std::fclose(log.channel);
}

}  // namespace
