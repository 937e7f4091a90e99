// Write errors on regular outputs, run through the real binary under a file
// size limit: the output that could not be written is not put in place (an
// earlier file there stays), the other one is, and the account says what is
// missing. Killed by the limit's signal, the run leaves no temporary file.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "driver/RunBinary.h"

namespace fs = std::filesystem;

namespace {

struct RunOutcome {
    int status = 0;  // as waitpid gives it
    std::string err;
};

// Runs the binary in `folder` on the small golden inputs, with files limited
// to `limit` bytes; SIGXFSZ ignored when `ignoreSignal`, so that the write
// fails with EFBIG instead.
RunOutcome runLimited(const fs::path& folder, rlim_t limit, bool ignoreSignal) {
    const std::string data = std::string(TARVEX_SOURCE_DIR) + "/tests/golden/data/";
    const std::string qv = data + "small.qv", ms2 = data + "small.ms2";
    RunOutcome run;
    run.status = runBinary(folder, {qv, ms2, "pos.ms2", "neg.ms2"}, limit, ignoreSignal);
    run.err = readFile(folder / "stderr.txt");
    return run;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteError, TheOutputThatFailedKeepsItsEarlierFile) {
    ScratchDir f;
    std::ofstream(f.dir / "pos.ms2") << "H\tearlier Pos file\n";
    // The Neg file of this run has 22717 bytes, the Pos file 34762.
    RunOutcome run = runLimited(f.dir, 30000, true);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(readFile(f.dir / "pos.ms2"), "H\tearlier Pos file\n");
    EXPECT_EQ(readFile(f.dir / "neg.ms2"),
              readFile(std::string(TARVEX_SOURCE_DIR) + "/tests/golden/flat_ms2_to_ms2/expected/neg.ms2"));
    EXPECT_EQ(names(f.dir), (std::vector<std::string>{"neg.ms2", "pos.ms2", "stderr.txt", "stdout.txt"}));
    EXPECT_EQ(run.err,
              "Error! Cannot write file pos.ms2: File too large.\n"
              "Error! The Pos file pos.ms2 was not written; a file that was there is left as it was.\n"
              "Error! 19 spectra were not written to pos.ms2.\n");
    // The report on standard output is the one of a whole run.
    EXPECT_EQ(readFile(f.dir / "stdout.txt"),
              readFile(std::string(TARVEX_SOURCE_DIR) + "/tests/golden/flat_ms2_to_ms2/expected/stdout"));
}

TEST(WriteError, KilledByTheSizeLimitLeavesNoTemporaryFile) {
    ScratchDir f;
    std::ofstream(f.dir / "pos.ms2") << "H\tearlier Pos file\n";
    RunOutcome run = runLimited(f.dir, 30000, false);
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGXFSZ);
    EXPECT_EQ(readFile(f.dir / "pos.ms2"), "H\tearlier Pos file\n");
    EXPECT_EQ(names(f.dir), (std::vector<std::string>{"pos.ms2", "stderr.txt", "stdout.txt"}));
}

}  // namespace
