// Write errors on regular outputs, run through the real binary under a file
// size limit: the output that could not be written is not put in place (an
// earlier file there stays), the other one is, and the account says what is
// missing. Killed by the limit's signal, the run leaves no temporary file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
        struct rlimit r {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        execl(TARVEX_BINARY, TARVEX_BINARY, qv.c_str(), ms2.c_str(), "pos.ms2", "neg.ms2", (char*)nullptr);
        _exit(121);
    }
    RunOutcome run;
    waitpid(child, &run.status, 0);
    run.err = get(folder / "stderr.txt");
    return run;
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tarvex-write-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(WriteError, TheOutputThatFailedKeepsItsEarlierFile) {
    Folder f;
    std::ofstream(f.path / "pos.ms2") << "H\tearlier Pos file\n";
    // The Neg file of this run has 22717 bytes, the Pos file 34762.
    RunOutcome run = runLimited(f.path, 30000, true);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(get(f.path / "pos.ms2"), "H\tearlier Pos file\n");
    EXPECT_EQ(get(f.path / "neg.ms2"),
              get(std::string(TARVEX_SOURCE_DIR) + "/tests/golden/flat_ms2_to_ms2/expected/neg.ms2"));
    EXPECT_EQ(names(f.path), (std::vector<std::string>{"neg.ms2", "pos.ms2", "stderr.txt", "stdout.txt"}));
    EXPECT_EQ(run.err,
              "Error! Cannot write file pos.ms2: File too large.\n"
              "Error! The Pos file pos.ms2 was not written; a file that was there is left as it was.\n"
              "Error! 19 spectra were not written to pos.ms2.\n");
    // The report on standard output is the one of a whole run.
    EXPECT_EQ(get(f.path / "stdout.txt"),
              get(std::string(TARVEX_SOURCE_DIR) + "/tests/golden/flat_ms2_to_ms2/expected/stdout"));
}

TEST(WriteError, KilledByTheSizeLimitLeavesNoTemporaryFile) {
    Folder f;
    std::ofstream(f.path / "pos.ms2") << "H\tearlier Pos file\n";
    RunOutcome run = runLimited(f.path, 30000, false);
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGXFSZ);
    EXPECT_EQ(get(f.path / "pos.ms2"), "H\tearlier Pos file\n");
    EXPECT_EQ(names(f.path), (std::vector<std::string>{"pos.ms2", "stderr.txt", "stdout.txt"}));
}

}  // namespace
