// Outputs that cannot harm inputs: file identity, temporary files put in place
// or removed, and removal when a signal ends the process.

#include "base/OutputTarget.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QuietLog.h"
#include "ScratchDir.h"
#include "base/RunLog.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder with the names it holds.
struct Folder : ScratchDir {
    std::string operator/(const std::string& name) const { return path(name); }
    // Names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SameFile, NamesOfOneFileAreTold) {
    Folder f;
    put(f / "a.ms2", "a");
    put(f / "b.ms2", "b");
    fs::create_hard_link(f / "a.ms2", f / "hard.ms2");
    fs::create_symlink(f / "a.ms2", f / "soft.ms2");
    fs::create_directory(f / "sub");
    struct Row {
        std::string a, b;
        bool same;
    };
    const Row rows[] = {
        {f / "a.ms2", f / "a.ms2", true},
        {f / "a.ms2", f / "sub/../a.ms2", true},
        {f / "a.ms2", f / "hard.ms2", true},
        {f / "soft.ms2", f / "a.ms2", true},
        {f / "a.ms2", f / "b.ms2", false},
        {f / "new.ms2", f / "sub/../new.ms2", true},  // neither exists: the resolved paths
        {f / "new.ms2", f / "other.ms2", false},
        {f / "a.ms2", f / "new.ms2", false},
        {"/dev/null", "/dev/null", false},  // a device may stand for several outputs
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.a + " " + row.b);
        EXPECT_EQ(sameFile(row.a.c_str(), row.b.c_str()), row.same);
    }
}

TEST(OutputTarget, EarlierFileStaysUntilCommit) {
    Folder f;
    const std::string pos = f / "pos.ms2";
    put(pos, "earlier");
    chmod(pos.c_str(), 0640);
    QuietLog q;
    {
        OutputTarget t;
        ASSERT_TRUE(prepareOutput(t, pos.c_str(), "Pos file", q.log));
        EXPECT_FALSE(t.direct);
        EXPECT_EQ(fs::path(t.writePath).parent_path(), f.dir);
        put(t.writePath, "new");
        EXPECT_EQ(readFile(pos), "earlier");
        ASSERT_TRUE(commitOutput(t, "Pos file", q.log));
        EXPECT_EQ(readFile(pos), "new");
    }
    struct stat st {};
    ASSERT_EQ(stat(pos.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's permissions
    EXPECT_EQ(f.names(), std::vector<std::string>{"pos.ms2"});

    // Not committed: removed, the earlier file untouched.
    {
        OutputTarget t;
        ASSERT_TRUE(prepareOutput(t, pos.c_str(), "Pos file", q.log));
        put(t.writePath, "lost");
    }
    EXPECT_EQ(readFile(pos), "new");
    EXPECT_EQ(f.names(), std::vector<std::string>{"pos.ms2"});
    EXPECT_FALSE(q.log.failed);
}

TEST(OutputTarget, LinksDevicesAndFolders) {
    Folder f;
    fs::create_directory(f / "real");
    put(f / "real/pos.ms2", "earlier");
    fs::create_symlink(f / "real/pos.ms2", f / "link.ms2");
    QuietLog q;
    {
        OutputTarget t;
        ASSERT_TRUE(prepareOutput(t, (f / "link.ms2").c_str(), "Pos file", q.log));
        put(t.writePath, "new");
        ASSERT_TRUE(commitOutput(t, "Pos file", q.log));
    }
    EXPECT_TRUE(fs::is_symlink(f / "link.ms2"));  // the file the link names is replaced
    EXPECT_EQ(readFile(f / "real/pos.ms2"), "new");

    OutputTarget null;
    ASSERT_TRUE(prepareOutput(null, "/dev/null", "Neg file", q.log));
    EXPECT_TRUE(null.direct);
    EXPECT_EQ(null.writePath, "/dev/null");
    EXPECT_TRUE(commitOutput(null, "Neg file", q.log));
    EXPECT_FALSE(q.log.failed);

    struct Row {
        std::string path, message;
    };
    const Row rows[] = {
        {f / "real", "Error! Cannot write the Pos file " + (f / "real") + ": it is a folder."},
        {f / "missing/pos.ms2",
         "Error! Cannot write the Pos file " + (f / "missing/pos.ms2") + ": No such file or directory."},
    };
    for (const Row& row : rows) {
        QuietLog failing;
        OutputTarget t;
        EXPECT_FALSE(prepareOutput(t, row.path.c_str(), "Pos file", failing.log));
        ASSERT_EQ(failing.log.messages.size(), 1u);
        EXPECT_EQ(failing.log.messages[0], row.message);
        EXPECT_TRUE(failing.log.failed);
    }
}

// Permissions hold as they would for a file written in place: a read-only
// file is not replaced, and a writable file in a read-only folder is written
// in place.
void expectPermissionsHold(const Folder& f) {
    put(f / "locked.ms2", "earlier");
    chmod((f / "locked.ms2").c_str(), 0444);
    QuietLog q;
    OutputTarget locked;
    EXPECT_FALSE(prepareOutput(locked, (f / "locked.ms2").c_str(), "Pos file", q.log));
    EXPECT_EQ(readFile(f / "locked.ms2"), "earlier");

    fs::create_directory(f / "shared");
    put(f / "shared/pos.ms2", "earlier");
    chmod((f / "shared").c_str(), 0555);
    OutputTarget inPlace;
    EXPECT_TRUE(prepareOutput(inPlace, (f / "shared/pos.ms2").c_str(), "Pos file", q.log));
    EXPECT_TRUE(inPlace.direct);
    EXPECT_EQ(q.log.warnings, 1);
    chmod((f / "shared").c_str(), 0755);
}

TEST(OutputTarget, PermissionsOfTheEarlierFileHold) {
    Folder f;
    if (geteuid() != 0) {
        expectPermissionsHold(f);
        return;
    }
    // Root passes every permission check: a child that has become nobody
    // runs the checks, and its failures are reported as it makes them.
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown(f.dir.c_str(), kNobody, kNobody), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        expectPermissionsHold(f);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a check failed as nobody, 2: the child could not become nobody";
}

// SIGTERM and SIGINT while an output is being written: the temporary file
// goes, the earlier file stays, and the process still ends by the signal.
TEST(OutputTarget, ASignalRemovesTheTemporaryFiles) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Folder f;
        const std::string pos = f / "pos.ms2";
        put(pos, "earlier");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RunLog log;
            OutputTarget a, b;
            if (!prepareOutput(a, pos.c_str(), "Pos file", log) ||
                !prepareOutput(b, (f / "neg.ms2").c_str(), "Neg file", log))
                _exit(3);
            put(a.writePath, "partial");
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(f.names().size(), 3u);  // pos.ms2 and two temporary files
        kill(child, sig);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_EQ(f.names(), std::vector<std::string>{"pos.ms2"});
        EXPECT_EQ(readFile(pos), "earlier");
    }
}

}  // namespace
