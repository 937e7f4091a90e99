/*
 * Checks the binary spectrum formats in both directions: records are written or built by hand as
 * bytes, put behind a file header in a scratch file, and read back until the reader stops. The
 * helpers form one path, from fileHeader and a record builder through writeFile to readAll, which
 * gathers the spectra, the log messages and the state after the end. The tests cover round trips,
 * exact byte layouts, the older layouts, damaged records with their messages, and random input.
 * zlib serves as the independent reference for the compressed blocks.
 */
#include "flat/BinaryFormat.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QuietLog.h"
#include "ScratchDir.h"
#include "flat/FlatInput.h"
#include "base/RunLog.h"
#include "front/SpectrumFileReader.h"

namespace {

// Little-endian byte builder for hand-made records.
struct Bytes {
    std::string data;
    // The number of bytes follows the type of the argument, so the literals spell out the layout:
    // put(2) adds 4 bytes, put(1.5) adds 8 and put(1.5f) adds 4. Dropping a suffix or a cast
    // shifts everything after it.
    template <class T>
    Bytes& put(T value) {
        char b[sizeof(T)];
        std::memcpy(b, &value, sizeof value);  // the test machine is little-endian
        data.append(b, sizeof b);
        return *this;
    }
    Bytes& raw(const std::string& s) {
        data += s;
        return *this;
    }
};

// Two 4-byte integers come first, then a zero-filled text block of fixed size, the order in which
// openBinary takes them apart. The first line has to fit into that block, since it is copied
// without a length check.
std::string fileHeader(std::int32_t code, std::int32_t version, const char* firstLine = "") {
    Bytes b;
    b.put(code).put(version);
    std::string block(kHeaderLines * kHeaderLineSize, '\0');
    std::memcpy(block.data(), firstLine, std::strlen(firstLine));
    return b.raw(block).data;
}

// A fresh name in this process's scratch folder.
std::string tempPath(const std::string& name) {
    // The folder is made at the first call and shared by the later ones; the counter keeps two
    // files with the same given name apart, as in 1_older.bin and 2_older.bin.
    static ScratchDir scratch;
    static int counter = 0;
    return scratch.path(std::to_string(++counter) + "_" + name);
}

// Opens a binary spectrum file by hand (not through openFlat, which refuses
// what these tests feed the reader): file size, file code, layout version and
// the header block, leaving it at its first spectrum.
bool openBinary(FlatInput& in, const std::string& path) {
    if (!openFlatInput(in, path.c_str())) return false;
    // The size is measured through a second handle, so the position of the input itself stays at
    // the first byte for the reads below.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    in.fileSize = std::ftell(f);
    std::fclose(f);
    unsigned char codeAndVersion[8];
    if (!readExact(in, codeAndVersion, 8)) return false;
    std::memcpy(&in.fileCode, codeAndVersion, 4);
    std::memcpy(&in.fileVersion, codeAndVersion + 4, 4);
    in.binary = true;
    // Codes 2 and 4 have compressed peaks, 1 and 3 plain ones. The code picks the form of the
    // peaks, while the version is kept separately.
    in.compressed = in.fileCode == 2 || in.fileCode == 4;
    return readExact(in, in.header.lines, sizeof in.header.lines);
}

// What one pass over a file left behind. Because laterRead starts as true, a file that could not
// even be opened fails the tests that expect no further spectrum, instead of looking like a clean
// end.
struct ReadAll {
    std::vector<ScanSpectrum> spectra;
    std::string output;     // the messages of the run log, one per line
    bool failed = false;    // the run log's failure flag afterwards
    std::int64_t notRead = 0;  // spectra the log counts as not read
    ::ReadResult result = ::ReadResult::end;  // of the read that ended the file
    ScanSpectrum last;      // the record after the last read
    bool laterRead = true;  // result of one more read after the end
};

// Reads the file to its end, then removes it.
ReadAll readAll(const std::string& path) {
    ReadAll r;
    QuietLog q;
    FlatInput reader;
    // The log is attached before the file is opened, so that messages from the first bytes on are
    // caught.
    reader.log = &q.log;
    if (openBinary(reader, path)) {
        ScanSpectrum record;
        for (;;) {
            // One record is reused for the whole file. It is cleared and given a kind before each
            // read, as the caller is the one who sets the kind; the tests check that the reader
            // leaves it alone.
            record.clear();
            record.scanKind = ScanKind::MS2;
            r.result = readBinarySpectrum(reader, record);
            if (!delivered(r.result)) break;
            r.spectra.push_back(record);
        }
        // The record of the read that failed or reached the end is kept apart, so that tests can
        // see that nothing half-read stays in it.
        r.last = record;
        record.clear();
        // Reading once more after the end or after damage must deliver nothing; a reader that
        // carried on at the next byte would be caught here.
        r.laterRead = delivered(readBinarySpectrum(reader, record));
    }
    r.output = q.lines();
    r.failed = q.log.failed;
    r.notRead = q.notRead();
    std::remove(path.c_str());
    return r;
}

// Writes with the current layout, version 3, and reads it all back; writeBinarySpectrum appends,
// so the records lie directly behind each other after the header.
ReadAll roundTrip(const std::vector<ScanSpectrum>& spectra, bool compress) {
    std::string bytes = fileHeader(compress ? 4 : 3, 3, "CreationDate\tnow\n");
    for (const ScanSpectrum& s : spectra) writeBinarySpectrum(bytes, s, compress);
    std::string path = tempPath(compress ? "rt.cms2" : "rt.bms2");
    writeFile(path, bytes);
    return readAll(path);
}

// Compares the bytes, because == calls a NaN unequal to itself and -0.0 equal to 0.0;
// sampleSpectra contains both.
template <class T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares just the fields that the format stores, bit by bit for floating point. The sizes are
// asserted before the lists are indexed. A failed assertion leaves this helper but not the calling
// test, which goes on to its next check.
void expectSameStored(const ScanSpectrum& want, const ScanSpectrum& got) {
    EXPECT_EQ(got.startScan, want.startScan);
    EXPECT_EQ(got.endScan, want.endScan);
    EXPECT_TRUE(sameBits(got.precursorMz, want.precursorMz));
    EXPECT_TRUE(sameBits(got.retentionTime, want.retentionTime));
    EXPECT_TRUE(sameBits(got.basePeakIntensity, want.basePeakIntensity));
    EXPECT_TRUE(sameBits(got.basePeakMz, want.basePeakMz));
    EXPECT_TRUE(sameBits(got.conversionA, want.conversionA));
    EXPECT_TRUE(sameBits(got.conversionB, want.conversionB));
    EXPECT_TRUE(sameBits(got.totalIonCurrent, want.totalIonCurrent));
    EXPECT_TRUE(sameBits(got.ionInjectionTime, want.ionInjectionTime));
    ASSERT_EQ(got.chargeStates.size(), want.chargeStates.size());
    for (std::size_t i = 0; i < want.chargeStates.size(); ++i) {
        EXPECT_EQ(got.chargeStates[i].charge, want.chargeStates[i].charge);
        EXPECT_TRUE(sameBits(got.chargeStates[i].mass, want.chargeStates[i].mass));
    }
    ASSERT_EQ(got.extChargeStates.size(), want.extChargeStates.size());
    for (std::size_t i = 0; i < want.extChargeStates.size(); ++i) {
        const ExtChargeState& a = want.extChargeStates[i];
        const ExtChargeState& b = got.extChargeStates[i];
        EXPECT_EQ(b.charge, a.charge);
        EXPECT_TRUE(sameBits(b.mass, a.mass));
        EXPECT_TRUE(sameBits(b.retentionTime, a.retentionTime));
        EXPECT_TRUE(sameBits(b.area, a.area));
    }
    ASSERT_EQ(got.peaks.size(), want.peaks.size());
    for (std::size_t i = 0; i < want.peaks.size(); ++i) {
        ASSERT_TRUE(sameBits(got.peaks[i].mz, want.peaks[i].mz)) << "peak " << i;
        ASSERT_TRUE(sameBits(got.peaks[i].intensity, want.peaks[i].intensity)) << "peak " << i;
    }
}

// The scan number decides the list lengths: scan 7 gets 7 % 4 = 3 charge states and 7 % 3 = 1
// extended one. The values come from the caller's generator, so the same seed and the same order
// of calls give the same spectra.
ScanSpectrum randomSpectrum(std::mt19937_64& rng, int scan, std::size_t peaks) {
    std::uniform_real_distribution<double> mz(100.0, 2000.0);
    std::uniform_real_distribution<float> intensity(0.0f, 1e6f);
    ScanSpectrum s;
    s.startScan = scan;
    s.endScan = scan + 1;
    s.precursorMz = mz(rng);
    s.retentionTime = float(scan) * 0.37f;
    s.basePeakIntensity = intensity(rng);
    s.basePeakMz = mz(rng);
    s.conversionA = -0.5 * scan;
    s.conversionB = 1e-7 * scan;
    s.totalIonCurrent = 1e9 + scan;
    s.ionInjectionTime = 12.25f;
    // Charges start at 2 here but at 1 in the extended list below, so mixing up the two lists
    // would show.
    for (int z = 1; z <= scan % 4; ++z) s.addChargeState(z + 1, mz(rng) * z);
    for (int z = 1; z <= scan % 3; ++z) s.addExtChargeState(z, mz(rng), float(z) * 1.5f, intensity(rng));
    for (std::size_t i = 0; i < peaks; ++i) s.addPeak(mz(rng), intensity(rng));
    return s;
}

std::vector<ScanSpectrum> sampleSpectra() {
    std::mt19937_64 rng(7);
    std::vector<ScanSpectrum> spectra;
    // Twelve consecutive scans go through every pairing of 0 to 3 charge states with 0 to 2
    // extended ones. The peak counts jump about: 37 for scan 1, 33 for scan 9 because 333 % 300 is
    // 33.
    for (int scan = 1; scan <= 12; ++scan) spectra.push_back(randomSpectrum(rng, scan, std::size_t(scan * 37 % 300)));
    spectra.push_back(randomSpectrum(rng, 0, 0));  // scan number 0 and no peaks are still a spectrum
    ScanSpectrum odd = randomSpectrum(rng, 99, 3);
    // Values that a conversion or an arithmetic step could change: NaN, negative zero, a huge
    // negative m/z and infinity. The third peak stays an ordinary one.
    odd.peaks[0] = {std::nan(""), -0.0f};
    odd.peaks[1] = {-1e300, std::numeric_limits<float>::infinity()};
    odd.totalIonCurrent = -0.0;
    spectra.push_back(odd);
    return spectra;
}

// The parameter says whether the peaks are compressed, so each TEST_P below runs once for either
// form.
class BinaryRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(BinaryRoundTrip, KeepsEveryStoredField) {
    const std::vector<ScanSpectrum> spectra = sampleSpectra();
    ReadAll r = roundTrip(spectra, GetParam());
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(r.failed);
    ASSERT_EQ(r.spectra.size(), spectra.size());
    for (std::size_t i = 0; i < spectra.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameStored(spectra[i], r.spectra[i]);
        EXPECT_EQ(r.spectra[i].scanKind, ScanKind::MS2);  // the caller's kind stays
    }
    // The record was cleared before the read that found the end, and that read must not have put
    // anything into it.
    EXPECT_EQ(r.last.startScan, 0);
    EXPECT_TRUE(r.last.peaks.empty());
    EXPECT_FALSE(r.laterRead);
}

// The middle spectrum has 250,000 peaks of 12 bytes, 3,000,000 bytes when plain. The small ones
// around it show that the position is still right before and after the large read.
TEST_P(BinaryRoundTrip, SpectrumLargerThanTheReadBuffer) {
    std::mt19937_64 rng(11);
    std::vector<ScanSpectrum> spectra{randomSpectrum(rng, 1, 5), randomSpectrum(rng, 2, 250'000),
                                      randomSpectrum(rng, 3, 7)};
    ReadAll r = roundTrip(spectra, GetParam());
    ASSERT_EQ(r.spectra.size(), 3u);
    for (std::size_t i = 0; i < spectra.size(); ++i) expectSameStored(spectra[i], r.spectra[i]);
    EXPECT_EQ(r.output, "");
}

// Blocks that compress about as far as deflate can still read back: the
// bound on the peak count of a compressed spectrum must not refuse them.
TEST_P(BinaryRoundTrip, HighlyCompressiblePeaks) {
    ScanSpectrum s;
    s.startScan = s.endScan = 4;
    // The zero m/z values take 3,200,000 bytes before compression. Deflate reaches at most about
    // 1032 to 1, so such a block can shrink to a few kilobytes, and a tighter bound on the peak
    // count would reject a valid file.
    s.peaks.assign(400'000, PeakPoint{0.0, 0.0f});
    ReadAll r = roundTrip({s}, GetParam());
    EXPECT_EQ(r.output, "");
    ASSERT_EQ(r.spectra.size(), 1u);
    expectSameStored(s, r.spectra[0]);
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, BinaryRoundTrip, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "cms" : "bms"; });

TEST(BinaryWrite, Version3LayoutFieldByField) {
    ScanSpectrum s;
    s.startScan = 120;
    s.endScan = 121;
    s.precursorMz = 650.25;
    s.retentionTime = 25.5f;
    s.basePeakIntensity = 1000.5f;
    s.basePeakMz = 433.75;
    s.conversionA = -0.5;
    s.conversionB = 2.5;
    s.totalIonCurrent = 123456.0;
    s.ionInjectionTime = 3.5f;
    s.addChargeState(2, 1299.5);
    s.addChargeState(3, 1948.25);
    s.addExtChargeState(2, 1299.5, 24.75f, 5e5f);
    for (int i = 0; i < 10; ++i) s.addPeak(200.0 + i, float(i) * 10.0f);
    // Were one of these values written after all, the bytes compared below would no longer match.
    s.scanKind = ScanKind::MS3;  // kind, MS level, activation and filter are not stored
    s.msLevel = 3;
    s.activation = ActivationMethod::HCD;
    s.filterLine = "FTMS";

    Bytes want;
    // The expected bytes are put together without the writer. This line is 56 bytes: two integers,
    // five doubles and two floats make 8 + 40 + 8.
    want.put(120).put(121).put(650.25).put(25.5f).put(1000.5f).put(433.75).put(-0.5).put(2.5).put(123456.0);
    // The injection time and three counts add 16 bytes, which makes a fixed part of 72. The counts
    // come in the order charge states, extended charge states, peaks, and the lists follow in that
    // same order.
    want.put(3.5f).put(2).put(1).put(10);
    want.put(2).put(1299.5).put(3).put(1948.25);
    want.put(2).put(1299.5).put(24.75f).put(5e5f);
    for (int i = 0; i < 10; ++i) want.put(200.0 + i).put(float(i) * 10.0f);

    // Starting with text in the buffer shows that the writer appends and does not overwrite. Its 6
    // characters are taken off again in the size check below.
    std::string out = "prefix";
    writeBinarySpectrum(out, s, false);
    EXPECT_EQ(out, "prefix" + want.data);
    // The whole one-spectrum file: 2056 + 72 + 24 + 20 + 120 bytes.
    EXPECT_EQ(kBinaryFileHeaderSize + out.size() - 6, 2056u + 72 + 24 + 20 + 120);
}

// compressBound gives the worst-case size, and compress then sets length to the bytes really used.
// Empty input still gives a short, valid stream, so a block of zero peaks isn't zero bytes long.
std::string zlibCompress(const void* data, std::size_t size) {
    uLongf length = compressBound(uLong(size));
    std::string out(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &length, static_cast<const Bytef*>(data), uLong(size)),
              Z_OK);
    out.resize(length);
    return out;
}

TEST(BinaryWrite, CompressedBlocksAreThoseOfCompress) {
    std::mt19937_64 rng(3);
    // The sizes go down as well as up, with 0 after 600 and 3 after 5000, so anything carried over
    // from a larger spectrum would change the bytes of a smaller one.
    for (std::size_t n : {0u, 1u, 2u, 17u, 600u, 0u, 5000u, 3u, 100000u}) {
        SCOPED_TRACE(n);
        ScanSpectrum s = randomSpectrum(rng, 5, n);
        std::vector<double> mz;
        std::vector<float> intensity;
        for (const PeakPoint& p : s.peaks) {
            mz.push_back(p.mz);
            intensity.push_back(p.intensity);
        }
        // All m/z values form one block of doubles and all intensities another of floats; the
        // plain form interleaves them instead.
        std::string a = zlibCompress(mz.data(), mz.size() * 8);
        std::string b = zlibCompress(intensity.data(), intensity.size() * 4);
        std::string plain, packed;
        writeBinarySpectrum(plain, s, false);
        writeBinarySpectrum(packed, s, true);
        // Where the peaks start: 72 fixed bytes, 12 per charge state and 20 per extended one. Scan
        // 5 has 1 and 2 of them, so 72 + 12 + 40 = 124. Up to there both forms must agree.
        const std::size_t fixed = 72 + s.chargeStates.size() * 12 + s.extChargeStates.size() * 20;
        Bytes tail;
        tail.put(std::int32_t(a.size())).put(std::int32_t(b.size())).raw(a).raw(b);
        EXPECT_EQ(packed.substr(0, fixed), plain.substr(0, fixed));
        EXPECT_EQ(packed.substr(fixed), tail.data);
    }
}

// Peaks as the .bms files store them, or as the two compressed blocks of the
// .cms files.
std::string peakBytes(const std::vector<PeakPoint>& peaks, bool compress) {
    Bytes b;
    // In the plain form a peak takes 12 bytes, the double first and then the float, with nothing
    // between peaks.
    if (!compress) {
        for (const PeakPoint& p : peaks) b.put(p.mz).put(p.intensity);
        return b.data;
    }
    std::vector<double> mz;
    std::vector<float> in;
    for (const PeakPoint& p : peaks) {
        mz.push_back(p.mz);
        in.push_back(p.intensity);
    }
    std::string a = zlibCompress(mz.data(), mz.size() * 8);
    std::string c = zlibCompress(in.data(), in.size() * 4);
    // Both lengths come before both blocks, so the m/z block starts at byte 8 and the intensity
    // block at 8 plus the first length. The damage test cuts blocks apart by these offsets.
    return b.put(std::int32_t(a.size())).put(std::int32_t(c.size())).raw(a).raw(c).data;
}

// Hand-built records of the older layouts.
std::string version1Record(std::int32_t scan, double precursor, float rt, const std::vector<ChargeState>& z,
                           const std::vector<PeakPoint>& peaks, bool compress) {
    // The head is 28 bytes with no extended charge states. The scan number is written twice, as
    // first and last scan, so the two are equal in these records.
    Bytes b;
    b.put(scan).put(scan).put(precursor).put(rt).put(std::int32_t(z.size())).put(std::int32_t(peaks.size()));
    for (const ChargeState& c : z) b.put(c.charge).put(c.mass);
    return b.raw(peakBytes(peaks, compress)).data;
}

std::string version2Record(std::int32_t scan, const std::vector<ChargeState>& z, const std::vector<PeakPoint>& peaks,
                           bool compress) {
    Bytes b;
    // Apart from the scan numbers, these values are the same in each record, and the expected
    // spectra repeat them. With the two counts the head is 68 bytes, 4 less than in version 3,
    // which has a third count.
    b.put(scan).put(scan + 2).put(512.5).put(9.75f).put(88.5f).put(612.25).put(1.5).put(-2.5).put(4e6).put(0.75f);
    b.put(std::int32_t(z.size())).put(std::int32_t(peaks.size()));
    for (const ChargeState& c : z) b.put(c.charge).put(c.mass);
    return b.raw(peakBytes(peaks, compress)).data;
}

// A spectrum with the fields the older layouts store; the others stay 0.
ScanSpectrum olderSpectrum(std::int32_t start, std::int32_t end, double precursor, float rt,
                           const std::vector<ChargeState>& z, const std::vector<PeakPoint>& peaks) {
    ScanSpectrum s;
    s.startScan = start;
    s.endScan = end;
    s.precursorMz = precursor;
    s.retentionTime = rt;
    for (const ChargeState& c : z) s.addChargeState(c.charge, c.mass);
    for (const PeakPoint& p : peaks) s.addPeak(p.mz, p.intensity);
    return s;
}

TEST(BinaryRead, OlderLayoutsGiveEveryFieldTheyStore) {
    ScanSpectrum full = olderSpectrum(8, 10, 512.5, 9.75f, {{2, 900.5}, {3, 1350.25}},
                                      {{150.25, 1.5f}, {151.25, 2.5f}, {152.0, 0.0f}});
    full.basePeakIntensity = 88.5f;  // what version2Record stores for every record
    full.basePeakMz = 612.25;
    full.conversionA = 1.5;
    full.conversionB = -2.5;
    full.totalIonCurrent = 4e6;
    full.ionInjectionTime = 0.75f;
    // The second expected spectrum shares the fixed fields and differs in its scan numbers and its
    // empty lists.
    ScanSpectrum bare = full;
    bare.startScan = 9;
    bare.endScan = 11;
    bare.chargeStates.clear();
    bare.peaks.clear();
    struct Layout {
        std::int32_t version, plainCode, compressedCode;
        // A plain function pointer is enough because the lambdas capture nothing; for that reason
        // they spell out their charge states and peaks again instead of using the expected
        // spectra.
        std::string (*records)(bool compress);
        std::vector<ScanSpectrum> want;
    };
    const Layout layouts[] = {
        {1, 1, 2,
         [](bool compress) {
             // Two records in a row: the second is read correctly only if the reader took exactly
             // the right number of bytes for the first.
             return version1Record(4, 512.5, 9.75f, {{2, 800.5}}, {{300.5, 7.0f}, {301.5, 8.0f}}, compress) +
                    version1Record(5, 0.0, 0.0f, {}, {}, compress);
         },
         {olderSpectrum(4, 4, 512.5, 9.75f, {{2, 800.5}}, {{300.5, 7.0f}, {301.5, 8.0f}}),
          olderSpectrum(5, 5, 0.0, 0.0f, {}, {})}},
        {2, 3, 4,
         [](bool compress) {
             return version2Record(8, {{2, 900.5}, {3, 1350.25}}, {{150.25, 1.5f}, {151.25, 2.5f}, {152.0, 0.0f}},
                                   compress) +
                    version2Record(9, {}, {}, compress);
         },
         {full, bare}},
    };
    for (const Layout& layout : layouts) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(layout.version) + (compress ? ", compressed" : ", plain"));
            std::string path = tempPath("older.bin");
            // The code comes from the layout's own pair, 1 and 2 for version 1, 3 and 4 for
            // version 2, so that the peak form and the record layout fit together.
            writeFile(path, fileHeader(compress ? layout.compressedCode : layout.plainCode, layout.version) +
                                layout.records(compress));
            ReadAll r = readAll(path);
            EXPECT_EQ(r.output, "");
            ASSERT_EQ(r.spectra.size(), layout.want.size());
            for (std::size_t i = 0; i < layout.want.size(); ++i) expectSameStored(layout.want[i], r.spectra[i]);
        }
    }
}

// A file that stops right after its header has ended normally: no message and no failure flag, for
// each of the four codes. A single byte more would be a spectrum cut short, as the damage cases
// show.
TEST(BinaryRead, FileWithOnlyItsHeaderHoldsNoSpectrum) {
    for (std::int32_t code : {1, 2, 3, 4}) {
        std::string path = tempPath("empty.bin");
        writeFile(path, fileHeader(code, 3));
        ReadAll r = readAll(path);
        EXPECT_TRUE(r.spectra.empty());
        EXPECT_EQ(r.output, "");
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.last.startScan, 0);
        EXPECT_EQ(r.last.scanKind, ScanKind::MS2);
    }
}

// A version 3 spectrum with the given counts and body bytes.
std::string rawRecord(std::int32_t nZ, std::int32_t nEZ, std::int32_t n, const std::string& body) {
    // The counts are written as given and not derived from the body, so a record can claim more
    // than it holds. The rest is a valid fixed part of 72 bytes.
    Bytes b;
    b.put(7).put(7).put(500.0).put(1.0f).put(0.0f).put(0.0).put(0.0).put(0.0).put(0.0).put(0.0f);
    return b.put(nZ).put(nEZ).put(n).raw(body).data;
}

// Compressed peak blocks holding `realN` peaks.
std::string compressedPeaks(std::size_t realN) {
    return peakBytes(std::vector<PeakPoint>(realN, PeakPoint{321.5, 4.0f}), true);
}

// One damaged record and the message it must give. No good spectrum may follow where the fault is
// that the file runs out, because its bytes would fill the gap and another fault, or none, would
// be found.
struct DamageCase {
    const char* name;
    bool compressed;
    std::string record;  // the damaged spectrum, after one good one
    std::string reason;  // the message's reason
    bool followed;       // a good spectrum follows, which must not be read
};

TEST(BinaryRead, DamageGivesOneMessageAndKeepsTheSpectraBefore) {
    // Twelve bytes are one charge state, 4 + 8, or one plain peak, 8 + 4.
    const std::string twelve(12, '\0');
    std::string badStream = compressedPeaks(4);
    // Past the two lengths, 8 bytes, and past the 2-byte zlib header, so the damage lies in the
    // deflate data and the lengths stay true.
    badStream[8 + 4] ^= 0x55;  // inside the m/z deflate data
    // The m/z block of four peaks with the intensity block of three.
    const std::string four = compressedPeaks(4);
    const std::string three = compressedPeaks(3);
    std::int32_t fourMzLength, threeMzLength;
    std::memcpy(&fourMzLength, four.data(), 4);
    std::memcpy(&threeMzLength, three.data(), 4);
    // Put together as length, length, block, block. The m/z part is intact for four peaks, so the
    // reader gets past it and the 12 bytes of three intensities fail against the 16 expected.
    const std::string shortIntensity = four.substr(0, 4) + three.substr(4, 4) +
                                       four.substr(8, std::size_t(fourMzLength)) +
                                       three.substr(8 + std::size_t(threeMzLength));
    // The sizes are chosen close to the limit. One charge state uses up 12 of 24 bytes, and the 12
    // left are too few for an extended one of 20. Blocks of 10 and 12 bytes need 22 where 21 are
    // present. Five peaks need 40 bytes of m/z where the block yields 32. The count 2147483647
    // times 12 bytes doesn't fit 32 bits, so a narrow multiplication could let it pass.
    const std::vector<DamageCase> cases = {
        {"negative charge count", false, rawRecord(-1, 0, 0, ""), "charge state count -1 is negative", true},
        {"negative ext charge count", false, rawRecord(0, -3, 0, ""), "extended charge state count -3 is negative",
         true},
        {"negative peak count", false, rawRecord(0, 0, -2, ""), "peak count -2 is negative", true},
        {"negative peak count cms", true, rawRecord(0, 0, -2, compressedPeaks(0)), "peak count -2 is negative", true},
        {"huge charge count", false, rawRecord(0x7fffffff, 0, 0, twelve),
         "charge state count 2147483647 is larger than the rest of the file", true},
        {"ext count past the end", false, rawRecord(1, 1, 0, twelve + twelve),
         "extended charge state count 1 is larger than the rest of the file", false},
        {"peak count past the end", false, rawRecord(0, 0, 3, twelve + twelve),
         "peak count 3 is larger than the rest of the file", false},
        {"header cut short", false, rawRecord(0, 0, 0, "").substr(0, 50), "the file ends inside the spectrum", false},
        {"a stray byte", true, std::string(1, '\x01'), "the file ends inside the spectrum", false},
        {"block lengths missing", true, rawRecord(0, 0, 0, "abcd"), "the file ends inside the spectrum", false},
        {"negative block length", true, rawRecord(0, 0, 0, Bytes().put(-5).put(0).data),
         "compressed block lengths -5 and 0 include a negative one", true},
        {"block past the end", true, rawRecord(0, 0, 1, Bytes().put(10).put(12).raw(std::string(21, 'x')).data),
         "compressed block lengths 10 and 12 are larger than the rest of the file", false},
        {"peak count beyond any inflation", true, rawRecord(0, 0, 100000, compressedPeaks(0)),
         "peak count 100000 is larger than its compressed blocks can hold", true},
        {"m/z block one peak short", true, rawRecord(0, 0, 5, compressedPeaks(4)),
         "the m/z block does not decompress to 40 bytes", true},
        {"m/z block one peak long", true, rawRecord(0, 0, 3, compressedPeaks(4)),
         "the m/z block does not decompress to 24 bytes", true},
        {"m/z block corrupt", true, rawRecord(0, 0, 4, badStream), "the m/z block does not decompress to 32 bytes",
         true},
        {"empty m/z block", true, rawRecord(0, 0, 0, Bytes().put(0).put(0).data),
         "the m/z block does not decompress to 0 bytes", true},
        {"intensity block short", true, rawRecord(0, 0, 4, shortIntensity),
         "the intensity block does not decompress to 16 bytes", true},
    };
    std::mt19937_64 rng(5);
    const ScanSpectrum good = randomSpectrum(rng, 3, 20);
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = fileHeader(c.compressed ? 4 : 3, 3);
        writeBinarySpectrum(bytes, good, c.compressed);
        // The message must name the byte where the damaged spectrum begins, not the one where the
        // reader noticed the damage.
        const std::size_t offset = bytes.size();
        bytes += c.record;
        if (c.followed) writeBinarySpectrum(bytes, good, c.compressed);  // never reached
        std::string path = tempPath(c.compressed ? "bad.cms2" : "bad.bms2");
        writeFile(path, bytes);
        ReadAll r = readAll(path);
        ASSERT_EQ(r.spectra.size(), 1u);
        expectSameStored(good, r.spectra[0]);
        EXPECT_EQ(r.output, "Error! Damaged spectrum file " + path + " at byte " + std::to_string(offset) + ": " +
                                c.reason + "; the spectrum there and any after it are not read.\n");
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.result, ::ReadResult::damaged);
        // One is counted whether or not another spectrum follows, since the reader stops at the
        // damage and doesn't look further.
        EXPECT_EQ(r.notRead, 1);
        // Some cases fail after part of the record has been read, yet no part of it may remain;
        // the kind set by the caller must still be there.
        EXPECT_EQ(r.last.startScan, 0);
        EXPECT_TRUE(r.last.chargeStates.empty());
        EXPECT_TRUE(r.last.peaks.empty());
        EXPECT_EQ(r.last.scanKind, ScanKind::MS2);
        EXPECT_FALSE(r.laterRead);
    }
}

// The reader inflates with ISA-L where it can; it must accept exactly the
// blocks that uncompress into a buffer of the expected size accepts, and give
// the same values.
TEST(BinaryRead, InflationAgreesWithUncompress) {
    std::mt19937_64 rng(21);
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        const std::size_t realN = rng() % 50;
        std::vector<double> mz(realN);
        std::vector<float> in(realN);
        for (std::size_t i = 0; i < realN; ++i) {
            // Multiples of 1/64 are exact in binary and leave the blocks something to compress.
            mz[i] = 100.0 + double(rng() % 100000) / 64.0;
            in[i] = float(rng() % 1000);
        }
        std::string a = zlibCompress(mz.data(), realN * 8);
        std::string b = zlibCompress(in.data(), realN * 4);
        // A quarter of the rounds each: left intact, one bit flipped, cut short, or 0 to 4 bytes
        // added. It is the m/z block that changes. It has bytes even for zero peaks, so the
        // remainders by its size are defined.
        switch (round % 4) {
        case 1: a[rng() % a.size()] ^= char(1 << (rng() % 8)); break;
        case 2: a.resize(rng() % a.size()); break;
        case 3: a += std::string(rng() % 5, 'z'); break;
        default: break;
        }
        // Now and then the claimed count is wrong: one too many in round 6, one too few in round
        // 10. In round 76 both apply and cancel out. The test on realN keeps the count from going
        // below 0.
        const std::int32_t n = std::int32_t(realN) + (round % 7 == 6 ? 1 : 0) - (round % 11 == 10 && realN ? 1 : 0);

        // The extra byte keeps the buffers from being empty when n is 0, so that uncompress is
        // handed a real address.
        std::vector<unsigned char> refMz(std::size_t(n) * 8 + 1), refIn(std::size_t(n) * 4 + 1);
        uLongf mzLen = uLongf(n) * 8, inLen = uLongf(n) * 4;
        // Success alone is not enough: a stream that holds less than the buffer also returns Z_OK,
        // with the smaller size left in the length. So 4 real peaks against a count of 5 give 32
        // instead of 40 and count as refused.
        const bool refOk =
            uncompress(refMz.data(), &mzLen, reinterpret_cast<const Bytef*>(a.data()), uLong(a.size())) == Z_OK &&
            mzLen == uLongf(n) * 8 &&
            uncompress(refIn.data(), &inLen, reinterpret_cast<const Bytef*>(b.data()), uLong(b.size())) == Z_OK &&
            inLen == uLongf(n) * 4;

        std::string bytes = fileHeader(4, 3);
        bytes += rawRecord(0, 0, n, Bytes().put(std::int32_t(a.size())).put(std::int32_t(b.size())).raw(a).raw(b).data);
        std::string path = tempPath("agree.cms2");
        writeFile(path, bytes);
        ReadAll r = readAll(path);
        SCOPED_TRACE(round);
        // Agreement goes both ways: a block that uncompress refuses must not be delivered, and one
        // that it accepts must not be lost.
        ASSERT_EQ(r.spectra.size() == 1, refOk);
        if (!refOk) continue;
        ++accepted;
        for (std::int32_t i = 0; i < n; ++i) {
            double m;
            float v;
            // The reference bytes are copied out instead of cast, which avoids reading a double or
            // float through a byte buffer's pointer.
            std::memcpy(&m, refMz.data() + 8 * i, 8);
            std::memcpy(&v, refIn.data() + 4 * i, 4);
            ASSERT_TRUE(sameBits(r.spectra[0].peaks[std::size_t(i)].mz, m));
            ASSERT_TRUE(sameBits(r.spectra[0].peaks[std::size_t(i)].intensity, v));
        }
    }
    // If nearly every round were refused, the agreement above would say little about the values.
    EXPECT_GT(accepted, 100);
}

// Garbage under every file code and version, and damaged copies of good
// files: reading ends, with at most one message, and never touches memory it
// does not own (the sanitizer build checks that).
TEST(BinaryRead, GarbageAndMutatedFilesEndCleanly) {
    std::mt19937_64 rng(99);
    std::string good = fileHeader(3, 3);
    std::string goodCompressed = fileHeader(4, 3);
    for (const ScanSpectrum& s : sampleSpectra()) {
        writeBinarySpectrum(good, s, false);
        writeBinarySpectrum(goodCompressed, s, true);
    }
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const std::int32_t code = std::int32_t(1 + round % 4);
        // The codes run from 1 to 4 and the versions from -1 to 3. As 3, 4 and 5 share no factor,
        // the garbage rounds, every third one, still meet all twenty pairs.
        const std::int32_t version = std::int32_t(round % 5) - 1;
        if (round % 3 == 0) {
            bytes = fileHeader(code, version);
            std::size_t n = rng() % 600;
            for (std::size_t i = 0; i < n; ++i) bytes += char(rng());
        } else {
            bytes = (code == 2 || code == 4) ? goodCompressed : good;
            // Just the code is replaced, so these copies keep version 3. Codes 1 and 2 thus get
            // records of a layout that the older-layout test doesn't pair with them.
            std::memcpy(bytes.data(), &code, 4);
            // One to four bytes after the header are overwritten. The new byte can equal the old
            // one or fall into a peak value, so a changed file may still read without a message.
            for (int flips = 1 + int(rng() % 4); flips > 0; --flips)
                bytes[kBinaryFileHeaderSize + rng() % (bytes.size() - kBinaryFileHeaderSize)] = char(rng());
            // The cut leaves at least the whole header, so openBinary still succeeds and the end
            // falls somewhere among the records.
            if (round % 5 == 0) bytes.resize(kBinaryFileHeaderSize + rng() % (bytes.size() - kBinaryFileHeaderSize));
        }
        std::string path = tempPath("garbage.bin");
        writeFile(path, bytes);
        ReadAll r = readAll(path);
        SCOPED_TRACE(round);
        const auto lines = std::count(r.output.begin(), r.output.end(), '\n');
        EXPECT_LE(lines, 1);
        // The flag and the message must come together: silent failure is as wrong as a message
        // without the flag.
        EXPECT_EQ(lines == 1, r.failed);
        EXPECT_FALSE(r.laterRead);
    }
}

}  // namespace
