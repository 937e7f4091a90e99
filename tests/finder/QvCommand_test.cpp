/*
 * Runs the real command-line program on scratch copies and sample data, then checks what it leaves
 * behind: exit code, both output streams and the result file. The round trip goes from spectrum
 * file to program to result file to PrecursorMatcher, and the parsed hits are compared with the
 * written text line by line. Other tests call the label and line formatting directly, or go
 * through the spectrum reader first and the program second. A run goes through runQv, whose
 * captured streams are files in the same scratch directory as its data.
 */
#include "finder/QvCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/wait.h>

#include "assign/PrecursorMatcher.h"
#include "assign/TestFiles.h"
#include "spectra/TestFiles.h"

namespace {

const std::string kSource = TARVEX_SOURCE_DIR;

// A file that can't be opened gives an empty string rather than an error, so a missing result file
// shows up as a failed comparison in the tests.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The status stays -1 when the command did not exit normally, which no expected exit code here
// equals.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the real tarvex-qv with `args` (already quoted) in `dir`.
Outcome runQv(const ScratchDir& dir, const std::string& args) {
    // The cd lets arguments name scratch files without a folder, and the two streams go to
    // separate files so that a test can demand an empty stderr.
    std::string command = "cd '" + dir.dir.string() + "' && '" + TARVEX_QV_BINARY + "' " + args +
                          " > qv.stdout 2> qv.stderr";
    Outcome r;
    int raw = std::system(command.c_str());
    // On POSIX, std::system gives a wait status and not the exit code: an exit with 1 typically
    // arrives as 256, so it has to be unpacked before it is compared.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir.path("qv.stdout"));
    r.err = slurp(dir.path("qv.stderr"));
    return r;
}

// A final newline adds no empty element, so the size is the number of lines written: "a\nb\n"
// gives 2.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// tarvex reads every line tarvex-qv writes, with the values written.
TEST(QvCommand, TarvexReadsWhatItWrites) {
    ScratchDir dir;
    Outcome r = runQv(dir, "'" + kSource + "/examples/bsa.mzXML' run.qv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("54 MS1 scans, 27611 peaks."), std::string::npos) << r.out;
    std::string text = slurp(dir.path("run.qv"));
    std::vector<std::string> written = lines(text);

    PrecursorMatcher matcher;
    // The capture has to exist before the file is read, or complaints about malformed lines would
    // escape the check below.
    StdoutCapture capture;
    matcher.readResultsFile(dir.path("run.qv").c_str());
    std::string said = capture.text();
    EXPECT_EQ(said.find("malformed"), std::string::npos) << said;
    ASSERT_EQ(matcher.scans.size(), 54u);

    // This index walks the written lines in step with the parsed scans: one S line per scan, then
    // one P line per hit. A line that the reader dropped or merged puts the two out of step.
    std::size_t line = 0, hits = 0;
    for (const HitScan& scan : matcher.scans) {
        ASSERT_LT(line, written.size());
        ASSERT_EQ(written[line++][0], 'S');
        EXPECT_EQ(std::string(scan.label), "bsa.mzXML");
        EXPECT_GT(scan.retentionTime, 1800.0f);  // seconds, as tarvex reads the mzXML file
        for (const IsotopeHit& hit : scan.hits) {
            ++hits;
            ASSERT_LT(line, written.size());
            double mass = 0, base = 0, low = 0, high = 0, score = 0, peaks = 0;
            int charge = 0;
            float intensity = 0;
            char annotation[64] = {};
            // The width 63 leaves room for the terminator in the 64-byte buffer, and the result 9
            // means that all nine fields were converted, the two ends of the m/z range included.
            ASSERT_EQ(std::sscanf(written[line++].c_str(), "P\t%lf\t%d\t%f\t%lf\t%lf-%lf\t%lf\t%63s\t%lf", &mass,
                                  &charge, &intensity, &base, &low, &high, &peaks, annotation, &score),
                      9);
            EXPECT_EQ(hit.monoMass, mass);
            EXPECT_EQ(hit.charge, charge);
            EXPECT_GE(charge, 1);
            EXPECT_LE(charge, 6);
            EXPECT_LE(low, base);
            EXPECT_LE(base, high);
            EXPECT_GE(peaks, 2);
            EXPECT_GT(score, 0.89);
            EXPECT_LE(score, 1.0);
            EXPECT_TRUE(std::string(annotation) == "_" || std::string(annotation) == "inferred");
            // The base peak is an isotope peak of the distribution.
            double steps = ((base - kProtonMass) * charge - mass) / 1.00286;
            // The m/z is turned back into a neutral mass and its distance from the monoisotopic
            // mass is counted in isotope spacings. With charge 2, mass 1000 and base 501.5087, a
            // proton of 1.00728 gives 1001.0028, which is 1.0000 spacings.
            EXPECT_NEAR(steps, std::round(steps), 0.05);
        }
    }
    // Without this, lines left over after the last parsed scan would go unnoticed.
    EXPECT_EQ(line, written.size());
    EXPECT_GT(hits, 1000u);
}

// The label is one field of a tab-separated line, so the folder is dropped, blanks and tabs become
// underscores, an empty name becomes "_" and the length stops at 255. The rest of the test pins
// the exact text of the S and P lines.
TEST(QvCommand, LabelIsOneToken) {
    EXPECT_EQ(qvLabel("/data/runs/BSA1.mzML"), "BSA1.mzML");
    EXPECT_EQ(qvLabel("my run\t1.mzXML"), "my_run_1.mzXML");
    EXPECT_EQ(qvLabel("folder/"), "_");
    EXPECT_EQ(qvLabel(std::string(300, 'a')).size(), 255u);
    std::string out;
    FoundDistribution d;
    // Values here carry more digits than are written, so rounding shows: 1234.56786 becomes
    // 1234.5679, and the score 0.99996 becomes 1.0000.
    d.monoMass = 1234.56786;
    d.charge = 2;
    d.intensity = 1e12;
    d.baseMz = 618.29;
    d.lowMz = 618.29;
    d.highMz = 619.8;
    d.peaks = 4;
    d.monoSeen = false;
    d.score = 0.99996;
    appendQvScan(out, 7, 12.34566, "run.mzML", {d});
    EXPECT_EQ(out,
              "S\t7\t12.3457\trun.mzML\n"
              "P\t1234.5679\t2\t1000000000000.0\t618.2900\t618.2900-619.8000\t4\tinferred\t1.0000\n");
    // Numbers have printf's digits, halfway cases and huge values included.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 20000; ++i) {
        // The first half lies midway between two four-decimal numbers, such as 500.00005. The
        // nearest double falls a little to one side, and printf rounds by that exact value, so a
        // shortcut that scales and rounds could differ. The second half reaches towards 1e16.
        double v = i < 10000 ? std::floor(u(rng) * 1e7) / 1e4 + 0.00005 : std::pow(10.0, u(rng) * 16) * u(rng);
        out.clear();
        appendQvScan(out, 1, v, "x", {});
        char want[400];
        std::snprintf(want, sizeof want, "S\t1\t%.4f\tx\n", v);
        ASSERT_EQ(out, want) << v;
    }
}

// Retention times: the unit tarvex delivers for the data file, or the one
// a flag asks for.
TEST(QvCommand, RetentionTimeUnits) {
    ScratchDir dir;
    // This format's time is taken as minutes, so 2.5 becomes 150 with -s. The mzXML sample is in
    // seconds, so its 1861.29 becomes 31.0215 with -m.
    writeFile(dir.path("run.ms1"), "H\tCreationDate\tnow\nS\t5\t5\nI\tRTime\t2.5\n400.2 100\n401.2 50\n");
    const std::string xml = "'" + kSource + "/tests/golden/data/small.mzXML'";
    struct Row {
        std::string args;
        std::string firstLine;
    } rows[] = {
        {"run.ms1 a.qv", "S\t5\t2.5000\trun.ms1"},
        {"-m run.ms1 a.qv", "S\t5\t2.5000\trun.ms1"},
        {"-s run.ms1 a.qv", "S\t5\t150.0000\trun.ms1"},
        {xml + " a.qv", "S\t476\t1861.2900\tsmall.mzXML"},
        {"-s " + xml + " a.qv", "S\t476\t1861.2900\tsmall.mzXML"},
        {"-m " + xml + " a.qv", "S\t476\t31.0215\tsmall.mzXML"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        Outcome r = runQv(dir, row.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = lines(slurp(dir.path("a.qv")));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], row.firstLine);
    }
}

// A mistake on the command line costs no file and leaves no partial output.
TEST(QvCommand, RefusalsWriteNothing) {
    ScratchDir dir;
    const std::string xml = "'" + kSource + "/tests/golden/data/small.mzXML'";
    writeFile(dir.path("old.qv"), "S\t1\t1.0\tkept\n");
    // The first row names its input as its output as well, so it works on a copy and the sample in
    // the source tree is out of reach.
    writeFile(dir.path("data.mzXML"), slurp(kSource + "/tests/golden/data/small.mzXML"));
    struct Row {
        std::string args;
        std::string message;
    } rows[] = {
        {"data.mzXML data.mzXML", "would be written over a spectrum file"},
        {xml + " out.mzML", "would be written over a spectrum file"},
        {"missing.mzXML old.qv", "Cannot read the data file missing.mzXML: No such file"},
        {". old.qv", "Cannot read the data file .: "},
        {"old.qv old.qv", "would be written over"},
        {"-z 0-3 " + xml + " old.qv", "invalid value for flag -z"},
        {"-z 7-3 " + xml + " old.qv", "invalid value for flag -z"},
        {"-p abc " + xml + " old.qv", "invalid value for flag -p"},
        {"-i 1 " + xml + " old.qv", "invalid value for flag -i"},
        {"-i 1e300 " + xml + " old.qv", "invalid value for flag -i"},
        {"-i 2.5 " + xml + " old.qv", "invalid value for flag -i"},
        {"-f 1.5 " + xml + " old.qv", "invalid value for flag -f"},
        {"-q " + xml + " old.qv", "invalid flag: -q"},
        {"-p " + xml + " old.qv", "invalid value for flag -p"},
    };
    // Taken before the first run, so that each later comparison is with the untouched bytes.
    const std::string data = slurp(dir.path("data.mzXML"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        Outcome r = runQv(dir, row.args);
        EXPECT_EQ(r.status, 1);
        // The mzXML reader's own failure line may come first.
        EXPECT_TRUE(r.err.rfind("Error! ", 0) == 0 || r.err.find("\nError! ") != std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir.path("old.qv")), "S\t1\t1.0\tkept\n");
        EXPECT_EQ(slurp(dir.path("data.mzXML")), data);
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.mzML")));
        EXPECT_FALSE(std::filesystem::exists(dir.path("old.qv.part")));
    }
}

// The readers say which scans hold profile data; tarvex-qv centroids those.
TEST(QvCommand, ProfileScansAreMarkedAndCentroided) {
    ScratchDir dir;
    struct Row {
        std::string fixture, name, centroided, profile;
    } rows[] = {
        {"/tests/golden/data/small.mzXML", "run.mzXML", "centroided=\"1\"", "centroided=\"0\""},
        {"/tests/data/mzml/bsa_zlib32.mzML", "run.mzML", "MS:1000127", "MS:1000128"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        std::string text = slurp(kSource + row.fixture);
        for (bool profile : {false, true}) {
            // Each pass starts from the unchanged text; the pass without replacement shows that
            // the mark, and not the peaks, decides.
            std::string t = text;
            // Same length, so that index offsets stay right.
            if (profile)
                for (std::size_t at = 0; (at = t.find(row.centroided, at)) != std::string::npos;)
                    t.replace(at, row.centroided.size(), row.profile);
            writeFile(dir.path(row.name), t);
            SpectrumFileReader reader;
            reader.setKindFilter(ScanKind::MS1);
            SpectrumFileFormat format;
            ASSERT_EQ(reader.open(dir.path(row.name).c_str(), format), OpenResult::opened);
            ScanSpectrum s;
            int scans = 0;
            while (reader.read(nullptr, s, format) == ReadResult::spectrum) {
                ++scans;
                EXPECT_EQ(s.profile, profile);
            }
            // With no scan read, the loop above would have checked nothing and still passed.
            EXPECT_GT(scans, 0);
            Outcome r = runQv(dir, row.name + " out.qv");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find("profile scans centroided") != std::string::npos, profile) << r.out;
        }
    }
}

}  // namespace
