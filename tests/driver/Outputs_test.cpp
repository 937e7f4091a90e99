// The mzML outputs and the run summary of whole runs of the real binary: what
// they hold on the small golden inputs, that a write failure of an mzML
// output leaves an earlier file as it was, and that a failed run still
// writes its summary.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Sha1.h"
#include "driver/RunBinary.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path folder;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tarvex-outputs-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        const fs::path data = fs::path(TARVEX_SOURCE_DIR) / "tests/golden/data";
        fs::copy_file(data / "small.qv", folder / "small.qv");
        fs::copy_file(data / "small.ms2", folder / "small.ms2");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The exit status of the binary run in `folder`, -1 when a signal ended it.
int run(const fs::path& folder, const std::vector<std::string>& args, rlim_t limit = RLIM_INFINITY) {
    int status = runBinary(folder, args, limit);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sha1Of(const std::string& text) {
    Sha1 h;
    h.update(text.data(), text.size());
    return h.hexDigest();
}

// The mzML text without what depends on where the run took place: the
// folder of the data file, and so the file checksum. The checksum itself is
// checked against the bytes before it.
std::string placeFree(const std::string& text) {
    const std::string open = "<fileChecksum>";
    std::size_t at = text.find(open);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + open.size(), 40), sha1Of(text.substr(0, at + open.size())));
    std::string out = text.substr(0, at);
    const std::string location = "location=\"file://";
    std::size_t from = out.find(location);
    EXPECT_NE(from, std::string::npos);
    std::size_t to = out.find('"', from + location.size());
    out.replace(from, to + 1 - from, "location=\"@FOLDER@\"");
    return out + text.substr(at + open.size() + 40);
}

TEST(Outputs, MzmlAndSummaryOfASmallRun) {
    Scratch s;
    ASSERT_EQ(run(s.folder, {"small.qv", "small.ms2", "pos.ms2", "neg.ms2"}), 0);
    const std::string ms2Report = readFile(s.folder / "stdout.txt");
    ASSERT_EQ(run(s.folder, {"-j", "run.json", "small.qv", "small.ms2", "pos.mzML", "neg.mzML"}), 0);
    EXPECT_EQ(readFile(s.folder / "stdout.txt"), ms2Report);
    EXPECT_EQ(readFile(s.folder / "stderr.txt"), "");

    // The program's path is the first argument of the command line.
    std::string json = readFile(s.folder / "run.json");
    const std::string program = std::string("\"") + TARVEX_BINARY + "\"";
    ASSERT_NE(json.find(program), std::string::npos);
    json.replace(json.find(program), program.size(), "\"tarvex\"");
    EXPECT_EQ(json, readFile(fs::path(TARVEX_SOURCE_DIR) / "tests/data/outputs/small_run.json"));

    // The whole text, pinned: a change of any byte shows here (the peer checks
    // of tools/peer_check.py tell whether other readers still agree).
    EXPECT_EQ(sha1Of(placeFree(readFile(s.folder / "pos.mzML"))), "027988cc015e4e29c6068f3d079027c631d6a062");
    EXPECT_EQ(sha1Of(placeFree(readFile(s.folder / "neg.mzML"))), "dd2607917903819ad4415c9b899e481adfc2f3e3");
}

// The data file's checksum in the header is made while the reader reads the
// file, or with -T by a worker reading it apart: it must be that of every
// byte of it, gzip or not, and the files the same for every thread count.
TEST(Outputs, MzmlNamesTheChecksumOfTheDataFile) {
    struct Row {
        const char* data;
        std::vector<std::string> args;
    };
    const std::vector<std::string> seconds = {"-t", "30", "-c", "1800", "small-seconds.qv"};
    const Row rows[] = {{"small.mzXML", seconds}, {"small.mzML.gz", seconds}, {"small.ms2", {"small.qv"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        Scratch s;
        const fs::path data = fs::path(TARVEX_SOURCE_DIR) / "tests/golden/data";
        if (!fs::exists(s.folder / row.data)) fs::copy_file(data / row.data, s.folder / row.data);
        fs::copy_file(data / "small-seconds.qv", s.folder / "small-seconds.qv");
        std::string oneThread[2];
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(threads);
            std::vector<std::string> args = {"-T", threads};
            args.insert(args.end(), row.args.begin(), row.args.end());
            for (const char* a : {row.data, "pos.mzML", "neg.mzML"}) args.emplace_back(a);
            ASSERT_EQ(run(s.folder, args), 0);
            EXPECT_EQ(readFile(s.folder / "stderr.txt"), "");
            const std::string term = "name=\"SHA-1\" value=\"" + sha1Of(readFile(s.folder / row.data)) + "\"";
            const std::string files[2] = {readFile(s.folder / "pos.mzML"), readFile(s.folder / "neg.mzML")};
            for (int k = 0; k < 2; ++k) {
                EXPECT_NE(files[k].find(term), std::string::npos);
                if (oneThread[k].empty()) oneThread[k] = files[k];
                EXPECT_TRUE(files[k] == oneThread[k]) << k;
            }
        }
    }
}

TEST(Outputs, MzmlWriteFailureLeavesTheEarlierFile) {
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        Scratch s;
        { std::ofstream(s.folder / "pos.mzML") << "earlier"; }
        EXPECT_EQ(run(s.folder, {"-T", threads, "small.qv", "small.ms2", "pos.mzML", "neg.ms2"}, 20000), 1);
        EXPECT_EQ(readFile(s.folder / "pos.mzML"), "earlier");
        const std::string errors = readFile(s.folder / "stderr.txt");
        const std::string line = "Error! Cannot write file pos.mzML: File too large.";
        EXPECT_NE(errors.find(line), std::string::npos) << errors;
        EXPECT_EQ(errors.find(line), errors.rfind(line)) << errors;  // one line for the failure
        for (const auto& e : fs::directory_iterator(s.folder))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

TEST(Outputs, FailedRunStillWritesItsSummary) {
    Scratch s;
    EXPECT_EQ(run(s.folder, {"-j", "run.json", "small.qv", "missing.ms2", "pos.mzML", "neg.mzML"}), 1);
    const std::string json = readFile(s.folder / "run.json");
    EXPECT_NE(json.find("\"completed\": false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"exitStatus\": 1"), std::string::npos);
    EXPECT_NE(json.find("\"Error! Cannot read the data file missing.ms2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"scans\": 14"), std::string::npos) << json;  // the QV file was read
    EXPECT_FALSE(fs::exists(s.folder / "pos.mzML"));

    // A format that cannot be written: the refusal is the summary's error.
    EXPECT_EQ(run(s.folder, {"-j", "run.json", "small.qv", "small.ms2", "pos.txt", "neg.mzML"}), 254);
    EXPECT_NE(readFile(s.folder / "run.json").find("\"Output file format (pos set) not acceptable."), std::string::npos);
    EXPECT_NE(readFile(s.folder / "run.json").find("\"exitStatus\": -2"), std::string::npos);
}

}  // namespace
