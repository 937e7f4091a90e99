/*
 * Writes mzML files to temporary folders and checks their bytes against what the format asks for
 * and against what the project's own reader returns. Each test drives a writer in the order
 * create, append (one spectrum or a batch), finish, and then loads the finished file as one
 * string. Helpers at the top unpack gzip, build spectra and verify the index, the count and the
 * checksum. Later tests compare output made with and without worker threads, and the last one
 * points an open writer at a full device to see the error reported.
 */
#include "mzml/MzmlWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/Sha1.h"
#include "base/WorkerPool.h"
#include "front/SpectrumFileReader.h"

namespace {

// A scratch directory that lives as long as the object. Each test holds its own as a local, so
// tests can reuse file names without meeting each other's output.
struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-mzml-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        // The overload with an error code does not throw, which matters in a destructor: an
        // exception here would end the whole test run.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char* name) const { return (path / name).string(); }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Unpacks a whole gzip file held in memory. Adding 16 to the window bits makes zlib expect a gzip
// header and trailer instead of the zlib ones.
std::string gunzip(const std::string& packed) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    std::string text;
    std::vector<char> buf(1 << 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    int rc;
    // The output buffer is emptied into the text after each call and offered again. Z_OK means
    // there may be more; a truncated input ends the loop with an error code other than
    // Z_STREAM_END, which the check below reports.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = uInt(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        text.append(buf.data(), buf.size() - z.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END) << "the gzip stream must be whole (CRC and length checked)";
    // Inflate stops at the end of the first gzip member, so leftover input would mean a second
    // member or trailing bytes.
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    return text;
}

ScanSpectrum spectrum(int scan, float rt, std::vector<PeakPoint> peaks) {
    ScanSpectrum s;
    s.startScan = s.endScan = scan;
    s.msLevel = 2;
    s.retentionTime = rt;
    s.precursorMz = 500.25;
    s.peaks = std::move(peaks);
    return s;
}

// Three spectra that touch the cases that matter: assigned charge states,
// no peaks, an id that needs escaping, a profile spectrum with source metadata.
std::vector<ScanSpectrum> sample() {
    std::vector<ScanSpectrum> v;
    // The m/z values 200.0000001 and 1999.9876543 do not fit a float, so a writer or reader that
    // narrowed them would fail the exact comparison in the round trip.
    v.push_back(spectrum(7, 1.5f, {{100.125, 10.5f}, {200.0000001, 3e6f}, {1999.9876543, 0.25f}}));
    // The second argument is the (M+H)+ mass. For charge 2 the m/z is (999.49272351 + 1.00727649)
    // / 2 = 500.25, the same as the precursor m/z that spectrum() sets; for charge 3 it comes to
    // about 500.2488.
    v.back().addChargeState(2, 999.49272351);
    v.back().addChargeState(3, 1498.73181);
    v.back().activation = ActivationMethod::HCD;
    v.push_back(spectrum(8, 2.0f, {}));
    v.push_back(spectrum(9, 2.25f, {{300.5, 1.0f}}));
    v.back().nativeId = "scan=9 note=\"a&b\"<c>";
    v.back().profile = true;
    v.back().isolationTarget = 500.3;
    v.back().isolationLower = 1;
    v.back().isolationUpper = 1.5;
    v.back().precursorIntensity = 12345.5f;
    return v;
}

// Writes one complete file through the single-spectrum calls. It returns void because ASSERT_TRUE
// leaves the function with a plain return; a failure ends this helper but not the test that called
// it. The time factor multiplies the retention times, and the last flag selects how charge states
// are written.
void writeFile(const std::string& path, bool gzip, const std::vector<ScanSpectrum>& spectra, float secondsPerUnit,
               bool assigned) {
    MzmlWriter w;
    w.source.dataPath = "/data/run 1.ms2";
    w.source.format = SpectrumFileFormat::ms2;
    w.source.secondsPerTimeUnit = secondsPerUnit;
    w.source.assignedCharges = assigned;
    ASSERT_TRUE(createMzml(w, path.c_str(), gzip));
    for (const ScanSpectrum& s : spectra) ASSERT_TRUE(appendMzml(w, s));
    ASSERT_TRUE(finishMzml(w));
}

std::uint64_t numberAfter(const std::string& text, const std::string& tag) {
    std::size_t at = text.find(tag);
    EXPECT_NE(at, std::string::npos) << tag;
    return std::strtoull(text.c_str() + at + tag.size(), nullptr, 10);
}

// The index, its offset, the count and the checksum as the format defines them.
void expectIndexed(const std::string& text, const std::vector<std::string>& ids) {
    std::uint64_t listAt = numberAfter(text, "<indexListOffset>");
    // Stops before the next line if the offset is past the end, because string::compare throws for
    // such a position.
    ASSERT_LT(listAt, text.size());
    EXPECT_EQ(text.compare(listAt, 11, "<indexList "), 0);
    EXPECT_EQ(numberAfter(text, "<spectrumList count=\""), ids.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        std::string entry = "<offset idRef=\"" + ids[i] + "\">";
        // The search starts at the index and then at the previous hit, so entries must come in the
        // order of the ids and thousands of them do not each cost a scan of the whole file. The
        // closing quote in the entry keeps "scan=1" from matching "scan=10".
        at = text.find(entry, std::max<std::size_t>(at, listAt));
        ASSERT_NE(at, std::string::npos);
        std::uint64_t offset = std::strtoull(text.c_str() + at + entry.size(), nullptr, 10);
        // An offset must land on the first byte of its element, and the index counts from 0: for
        // sample() the first one points at <spectrum index="0" id="scan=7".
        std::string tag = "<spectrum index=\"" + std::to_string(i) + "\" id=\"" + ids[i] + "\"";
        EXPECT_EQ(text.compare(offset, tag.size(), tag), 0);
    }
    const std::string open = "<fileChecksum>";
    std::size_t sumAt = text.find(open);
    ASSERT_NE(sumAt, std::string::npos);
    Sha1 sha;
    // The SHA-1 covers everything from the start of the file up to and including the opening
    // checksum tag. Its 40 hex digits follow directly, and after them only the two closing tags
    // may remain.
    sha.update(text.data(), sumAt + open.size());
    EXPECT_EQ(text.substr(sumAt + open.size(), 40), sha.hexDigest());
    EXPECT_EQ(text.substr(sumAt + open.size() + 40), "</fileChecksum>\n</indexedmzML>\n");
}

TEST(MzmlWriter, IndexCountAndChecksumAreRightPlainAndGzipped) {
    Folder folder;
    std::string plain = folder.file("out.mzML"), packed = folder.file("out.mzML.gz");
    writeFile(plain, false, sample(), 60, true);
    writeFile(packed, true, sample(), 60, true);
    std::string text = slurp(plain);
    expectIndexed(text, {"scan=7", "scan=8", "scan=9 note=&quot;a&amp;b&quot;&lt;c&gt;"});
    // Offsets and checksum are the same in both files because the packed one must unpack to
    // exactly the plain text, so checking the plain text covers both.
    EXPECT_EQ(gunzip(slurp(packed)), text);

    MzmlWriter empty;
    ASSERT_TRUE(createMzml(empty, folder.file("empty.mzML.gz").c_str(), true));
    ASSERT_TRUE(finishMzml(empty));
    // An index must hold an entry: without spectra the file is plain mzML.
    std::string none = gunzip(slurp(folder.file("empty.mzML.gz")));
    EXPECT_EQ(none.find("<indexedmzML"), std::string::npos);
    EXPECT_EQ(numberAfter(none, "<spectrumList count=\""), 0u);
    EXPECT_EQ(none.substr(none.size() - 8), "</mzML>\n");
}

TEST(MzmlWriter, ManySpectraSpillTheIndexAndStayIndexed) {
    Folder folder;
    std::vector<ScanSpectrum> many;
    std::vector<std::string> ids;
    for (int i = 1; i <= 3000; ++i) {
        many.push_back(spectrum(i, float(i), {{100.0 + i, float(i)}}));
        ids.push_back("scan=" + std::to_string(i));
    }
    std::string path = folder.file("many.mzML.gz");
    MzmlWriter w;
    // Small enough that 3000 entries exceed it. The assertion on indexSpill after the appends
    // proves that the spill really happened; without it the test could pass with the index still
    // in memory.
    w.indexSpillSize = 10000;
    ASSERT_TRUE(createMzml(w, path.c_str(), true));
    for (const ScanSpectrum& s : many) ASSERT_TRUE(appendMzml(w, s));
    ASSERT_TRUE(w.indexSpill);
    ASSERT_TRUE(finishMzml(w));
    expectIndexed(gunzip(slurp(path)), ids);
}

TEST(MzmlWriter, ValuesAndTermsAsWritten) {
    Folder folder;
    std::string path = folder.file("terms.mzML");
    writeFile(path, false, sample(), 60, true);
    std::string text = slurp(path);
    // Each piece only has to occur somewhere in the text; neither order nor owning spectrum is
    // checked. The time comes from 1.5 * 60 = 90. The source path is split into a file name and a
    // folder URL, and the run id drops the extension and turns the space into an underscore.
    for (const char* piece : {
             "<sourceFile id=\"source\" name=\"run 1.ms2\" location=\"file:///data\">",
             "accession=\"MS:1001466\" name=\"MS2 format\"",
             "<run id=\"run_1\" ",
             // retention time in minutes, written in seconds
             "name=\"scan start time\" value=\"90\" unitCvRef=\"UO\" unitAccession=\"UO:0000010\"",
             // one selected ion per assigned charge, m/z from (M+H)+
             "name=\"selected ion m/z\" value=\"500.25\" unitCvRef=\"MS\"",
             "name=\"charge state\" value=\"2\"",
             "<userParam name=\"[M+H]+\" value=\"999.49272351\"",
             "name=\"charge state\" value=\"3\"",
             "name=\"beam-type collision-induced dissociation\"",
             "name=\"profile spectrum\"",
             "name=\"isolation window lower offset\" value=\"1\"",
             "<selectedIonList count=\"2\">",
             "name=\"no compression\"",
         }) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
    // Spectra read with their own charges keep them with their precursor.
    ScanSpectrum own = spectrum(5, 1, {{1, 1}});
    own.addChargeState(2, 999.49272351);
    own.addChargeState(3, 1498.73181);
    std::string negPath = folder.file("neg.mzML");
    writeFile(negPath, false, {own}, 1, false);
    std::string neg = slurp(negPath);
    EXPECT_NE(neg.find("<selectedIonList count=\"1\">"), std::string::npos);
    EXPECT_NE(neg.find("name=\"possible charge state\" value=\"2\""), std::string::npos);
    EXPECT_NE(neg.find("name=\"possible charge state\" value=\"3\""), std::string::npos);
    // The search text includes the opening quote, so "possible charge state" does not match it and
    // only an assigned charge would.
    EXPECT_EQ(neg.find("name=\"charge state\""), std::string::npos);
}

// What we write, our own reader reads back exactly: peaks, times, levels.
TEST(MzmlWriter, RoundTripThroughTheReader) {
    Folder folder;
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip);
        std::string path = folder.file(gzip ? "rt.mzML.gz" : "rt.mzML");
        std::vector<ScanSpectrum> written = sample();
        written.pop_back();  // the reader wants scan= ids it can number
        // A time factor of 1 leaves retention times as they are, so they can be compared directly
        // with what is read back.
        writeFile(path, gzip, written, 1, false);
        SpectrumFileReader reader;
        ScanSpectrum s;
        std::size_t i = 0;
        // The first call names the file; the later ones pass nullptr to go on in the same file
        // until it returns false. The same ScanSpectrum is reused, so the empty spectrum with scan
        // 8 also shows that no peaks stay behind from scan 7.
        bool got = reader.readSpectrum(path.c_str(), s, SpectrumFileFormat::mzML);
        for (; got; ++i) {
            ASSERT_LT(i, written.size());
            EXPECT_EQ(s.startScan, written[i].startScan);
            EXPECT_FLOAT_EQ(s.retentionTime, written[i].retentionTime);
            ASSERT_EQ(s.peaks.size(), written[i].peaks.size());
            for (std::size_t k = 0; k < s.peaks.size(); ++k) {
                EXPECT_EQ(s.peaks[k].mz, written[i].peaks[k].mz);
                EXPECT_EQ(s.peaks[k].intensity, written[i].peaks[k].intensity);
            }
            got = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML);
        }
        EXPECT_EQ(i, written.size());
    }
}

// Past the first arrays the writer codes with what it learnt from them: as
// literals for values that seldom repeat (instrument-like m/z and
// intensities), as literals and repeats of the value before for m/z values
// that were floats (their low bytes are zero), with string matching for runs
// (a profile spectrum's zeros and even steps). All read back exactly.
// Spectra enough for the coder to learn its codes from the first ones, of
// three kinds that lead it to different coders: m/z values of 4 decimals,
// the same widened from floats, and profile spectra.
std::vector<ScanSpectrum> learningSpectra(int kind, int count) {
    // The fixed seed gives the same spectra on every call and every run, so a failure can be
    // repeated.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> step(0.001, 6);
    std::lognormal_distribution<float> height(8, 2);
    const bool profile = kind == 2, widened = kind == 1;
    std::vector<ScanSpectrum> v;
    for (int i = 1; i <= count; ++i) {
        std::vector<PeakPoint> peaks;
        double mz = 150;
        for (int k = 0; k < 400; ++k) {
            // Outside the profile kind m/z grows by at least 0.001 a step, more than rounding to 4
            // decimals can take back, so the values keep rising. The profile kind runs evenly from
            // 300 to 303.99.
            mz = profile ? 300 + 0.01 * k : std::round((mz + step(rng)) * 1e4) / 1e4;
            // A double made from a float has its lowest 29 mantissa bits zero, hence three zero
            // bytes in each value.
            double value = widened ? double(float(mz)) : mz;
            // The condition groups as (profile && k % 7): in a profile spectrum only every seventh
            // point, 58 of the 400, gets a random height, while the other kinds get one at each
            // point.
            peaks.push_back({value, profile && k % 7 ? 0.0f : height(rng)});
        }
        v.push_back(spectrum(i, float(i), peaks));
    }
    return v;
}

TEST(MzmlWriter, ArraysCodedWithTheLearntCodesReadBackExactly) {
    Folder folder;
    for (int kind = 0; kind < 3; ++kind) {
        const std::vector<ScanSpectrum> written = learningSpectra(kind, 250);
        for (bool gzip : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " gzip " << gzip);
            std::string path = folder.file(gzip ? "learnt.mzML.gz" : "learnt.mzML");
            writeFile(path, gzip, written, 1, false);
            SpectrumFileReader reader;
            ScanSpectrum s;
            std::size_t i = 0;
            for (bool got = reader.readSpectrum(path.c_str(), s, SpectrumFileFormat::mzML); got;
                 got = reader.readSpectrum(nullptr, s, SpectrumFileFormat::mzML), ++i) {
                ASSERT_LT(i, written.size());
                ASSERT_EQ(s.peaks.size(), written[i].peaks.size());
                for (std::size_t k = 0; k < s.peaks.size(); ++k) {
                    // ASSERT stops at the first difference; with 250 spectra of 400 peaks, EXPECT
                    // could report up to 100,000 of them.
                    ASSERT_EQ(s.peaks[k].mz, written[i].peaks[k].mz) << i << " " << k;
                    ASSERT_EQ(s.peaks[k].intensity, written[i].peaks[k].intensity) << i << " " << k;
                }
            }
            EXPECT_EQ(i, written.size());
        }
    }
}

// Spectra coded and written by a pool's threads give the bytes of one
// thread: batches of every size, before and after the codes are learnt,
// plain and gzipped, with the index spilled.
TEST(MzmlWriter, ThreadsWriteTheBytesOfOneThread) {
    Folder folder;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<ScanSpectrum> spectra = learningSpectra(kind, 600);
        // Scan 501 gets an id that needs escaping, so that path also runs inside a batch. The
        // expected ids further down hold its escaped form.
        spectra[500].nativeId = "scan=501 a&b";
        for (bool gzip : {false, true}) {
            std::string expected;
            // One thread must come first: its bytes become the reference for the other two.
            for (int threads : {1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " gzip " << gzip << " threads " << threads);
                const std::string path = folder.file(gzip ? "t.mzML.gz" : "t.mzML");
                // Declared before the writer that points to it, so it is destroyed after the
                // writer.
                WorkerPool pool(threads);
                MzmlWriter w;
                w.source.dataPath = "/data/run.ms2";
                w.source.dataSha1 = std::string(40, 'a');
                w.pool = threads > 1 ? &pool : nullptr;
                w.indexSpillSize = 4096;
                ASSERT_TRUE(createMzml(w, path.c_str(), gzip));
                std::size_t at = 0;
                // The batches begin at 0, 1, 151, 158 and 458. The last size is cut to the 142
                // spectra left, which makes 600 in all.
                for (std::size_t size : {1, 150, 7, 300, 1000}) {
                    std::vector<ScanSpectrum> batch(spectra.begin() + std::ptrdiff_t(at),
                                                    spectra.begin() + std::ptrdiff_t(std::min(at + size, spectra.size())));
                    // Taken before the call, which gets the batch as a modifiable object, so the
                    // check does not depend on what is left in it.
                    const std::size_t count = batch.size();
                    EXPECT_EQ(appendMzmlSpectra(w, batch), count);
                    at += count;
                }
                ASSERT_TRUE(finishMzml(w));
                const std::string bytes = slurp(path);
                if (threads == 1) {
                    expected = bytes;
                    const std::string text = gzip ? gunzip(bytes) : bytes;
                    std::vector<std::string> ids;
                    for (std::size_t i = 1; i <= spectra.size(); ++i)
                        ids.push_back(i == 501 ? "scan=501 a&amp;b" : "scan=" + std::to_string(i));
                    expectIndexed(text, ids);
                } else {
                    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files,
                    // as EXPECT_EQ would.
                    EXPECT_TRUE(bytes == expected);
                }
            }
        }
    }
}

// Both files of a run finished at once, one on a worker.
TEST(MzmlWriter, FinishedTogetherAsAlone) {
    Folder folder;
    const std::vector<ScanSpectrum> spectra = learningSpectra(0, 40);
    std::string alone[2];
    for (int threads : {1, 3}) {
        WorkerPool pool(threads);
        MzmlWriter w[2];
        for (int k = 0; k < 2; ++k) {
            w[k].source.dataSha1 = std::string(40, 'b');
            w[k].pool = &pool;
            // Writer 0 makes the gzipped file and writer 1 the plain one, so the two kinds are
            // finished side by side.
            ASSERT_TRUE(createMzml(w[k], folder.file(k ? "b.mzML" : "a.mzML.gz").c_str(), k == 0));
            std::vector<ScanSpectrum> batch = spectra;
            EXPECT_EQ(appendMzmlSpectra(w[k], batch), spectra.size());
        }
        finishMzmlTogether(&w[0], &w[1], &pool);
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(finishMzml(w[k]));  // a second call gives the same answer
            const std::string bytes = slurp(folder.file(k ? "b.mzML" : "a.mzML.gz"));
            // The round with one thread sets the reference and so matches itself; the round with
            // three threads is the one that compares.
            if (threads == 1) alone[k] = bytes;
            EXPECT_TRUE(bytes == alone[k]) << k;
        }
    }
}

TEST(MzmlWriter, NamesAndCreationFailure) {
    // The flag is an output: it tells whether the name asks for gzip. Case is ignored, but the
    // extension must match in full and have its dot.
    bool gzip = false;
    EXPECT_TRUE(isMzmlName("a.mzML", gzip));
    EXPECT_FALSE(gzip);
    EXPECT_TRUE(isMzmlName("a.MZML.GZ", gzip));
    EXPECT_TRUE(gzip);
    EXPECT_TRUE(isMzmlName("x/a.b.mzml", gzip));
    EXPECT_FALSE(isMzmlName("a.mzXML", gzip));
    EXPECT_FALSE(isMzmlName("a.mzML.gzip", gzip));
    EXPECT_FALSE(isMzmlName("mzML", gzip));

    MzmlWriter w;
    // The failed open leaves its errno in the writer, and finishing a writer that was never opened
    // reports failure too.
    EXPECT_FALSE(createMzml(w, "/nonexistent-folder/x.mzML", false));
    EXPECT_EQ(w.errorNumber, ENOENT);
    EXPECT_FALSE(finishMzml(w));

    MzmlWriter device;  // no going back over what was written
    // The device is refused at creation, before any spectrum could be appended.
    EXPECT_FALSE(createMzml(device, "/dev/null", false));
    EXPECT_EQ(device.errorNumber, ESPIPE);
}

// A full disk is reported, by the append that meets it or at the latest by
// finishing, for both kinds of file.
TEST(MzmlWriter, WriteFailureIsReported) {
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip);
        Folder folder;
        MzmlWriter w;
        ASSERT_TRUE(createMzml(w, folder.file("full.mzML").c_str(), gzip));
        // The same stream, now on a device that takes no byte.
        ASSERT_TRUE(std::freopen("/dev/full", "wb", w.fp));
        bool appended = true;
        // The result of the appends is not asserted, since buffered output can hide the error for
        // a while. Finishing has to flush, so there the failure must show.
        for (int i = 1; i <= 3000 && appended; ++i) appended = appendMzml(w, spectrum(i, 1, {{100.0 + i, 1}}));
        EXPECT_FALSE(finishMzml(w));
        EXPECT_EQ(w.errorNumber, ENOSPC);
    }
    // The same when the workers write: the failure of a worker's write is
    // the writer's, and nothing more is appended after it.
    WorkerPool pool(3);
    Folder folder;
    MzmlWriter w;
    w.pool = &pool;
    ASSERT_TRUE(createMzml(w, folder.file("full.mzML").c_str(), false));
    ASSERT_TRUE(std::freopen("/dev/full", "wb", w.fp));
    const std::vector<ScanSpectrum> spectra = learningSpectra(1, 100);
    std::size_t taken = spectra.size();
    // Up to 20 batches of 40,000 peaks each are offered. Unlike above, the failure must show while
    // appending: a count below the batch size is how appendMzmlSpectra reports it.
    for (int i = 0; i < 20 && taken == spectra.size(); ++i) {
        std::vector<ScanSpectrum> batch = spectra;
        taken = appendMzmlSpectra(w, batch);
    }
    EXPECT_LT(taken, spectra.size());
    std::vector<ScanSpectrum> more = spectra;
    EXPECT_EQ(appendMzmlSpectra(w, more), 0u);
    EXPECT_FALSE(finishMzml(w));
    EXPECT_EQ(w.errorNumber, ENOSPC);
}

}  // namespace
