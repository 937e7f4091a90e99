// Every reader, through the reader front, accounts for every spectrum of a
// file: delivered, or counted as not read in the run log, with a result that
// tells a clean end, damage and a read error apart.

#include "base/ReadResult.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "base/ByteSource.h"
#include "base/RunLog.h"
#include "flat/BinaryFormat.h"
#include "front/SpectrumFileReader.h"
#include "QuietLog.h"
#include "spectra/TestFiles.h"

namespace {

using F = SpectrumFileFormat;

struct Outcome {
    OpenResult opened = OpenResult::opened;
    std::vector<ScanSpectrum> spectra;
    ReadResult last = ReadResult::end;
    std::int64_t notRead = 0;
    bool failed = false;
    std::string messages;  // the run log's lines
};

// Opens and reads a data file as the matching phase does, every kind wanted.
Outcome readThrough(const std::string& path) {
    Outcome out;
    QuietLog q;
    RunLog& log = q.log;
    {
        SpectrumFileReader reader;
        reader.log = &log;
        F format = F::unrecognized;
        out.opened = reader.open(path.c_str(), format);
        if (out.opened == OpenResult::opened) {
            ScanSpectrum s;
            while (delivered(out.last = reader.read(nullptr, s, format))) out.spectra.push_back(s);
            EXPECT_EQ(s.startScan, 0);
            EXPECT_TRUE(s.peaks.empty());
            // Nothing more comes after the end, and nothing is told twice.
            std::size_t told = log.messages.size();
            EXPECT_FALSE(delivered(reader.read(nullptr, s, format)));
            EXPECT_EQ(log.messages.size(), told);
        }
    }
    out.messages = q.lines();
    out.failed = log.failed;
    out.notRead = q.notRead();
    return out;
}

std::string gzipOf(const std::string& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(bytes.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string gunzipOf(const std::string& path) {
    ByteSource in;
    std::string out;
    if (!openByteSource(in, path.c_str())) return out;
    std::uint8_t buf[65536];
    while (std::size_t n = readByteSource(in, buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
}

std::string source(const char* relative) { return std::string(TARVEX_SOURCE_DIR) + "/" + relative; }

// The input fixtures: one small real file of each format.
struct Fixture {
    const char* name;   // the file's name in the scratch folder
    std::string bytes;  // uncompressed
    std::size_t spectra;
    bool declaresCount;  // XML runs say how many spectra they hold
};

std::vector<Fixture> fixtures() {
    return {
        {"small.ms2", readFile(source("tests/golden/data/small.ms2")), 37, false},
        {"small.bms2", readFile(source("tests/golden/data/small.bms2")), 37, false},
        {"small.cms2", readFile(source("tests/golden/data/small.cms2")), 37, false},
        {"small.mzXML", readFile(source("tests/golden/data/small.mzXML")), 48, true},
        {"bsa.mzXML", readFile(source("examples/bsa.mzXML")), 255, true},
        {"noindex.mzXML", readFile(source("tests/data/xmlrun/msconvert_64bit_noindex.mzXML")), 0, true},
        {"run.mzData", readFile(source("tests/data/xmlrun/fileconverter.mzData")), 3, true},
        {"indexed.mzML", readFile(source("tests/data/mzml/bsa_64.mzML")), 11, true},
        {"plain.mzML", gunzipOf(source("tests/data/mzml/bsa_noindex.mzML.gz")), 11, true},
    };
}

bool isText(const Fixture& f) {
    std::string n = f.name;
    return n.find(".bms2") == std::string::npos && n.find(".cms2") == std::string::npos;
}

TEST(ReadResult, WholeFilesEndCleanlyPlainAndGzip) {
    ScratchDir dir;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        writeFile(dir.path(f.name), f.bytes);
        Outcome plain = readThrough(dir.path(f.name));
        ASSERT_EQ(plain.opened, OpenResult::opened) << plain.messages;
        EXPECT_EQ(plain.last, ReadResult::end);
        EXPECT_FALSE(plain.failed) << plain.messages;
        EXPECT_EQ(plain.notRead, 0);
        if (f.spectra) {
            EXPECT_EQ(plain.spectra.size(), f.spectra);
        }
        if (!isText(f)) continue;
        // The same bytes gzip-compressed, under names of every case.
        for (const char* suffix : {".gz", ".GZ", ".Gz"}) {
            std::string gz = dir.path(std::string(f.name) + suffix);
            writeFile(gz, gzipOf(f.bytes));
            Outcome packed = readThrough(gz);
            ASSERT_EQ(packed.opened, OpenResult::opened) << packed.messages;
            EXPECT_EQ(packed.last, ReadResult::end);
            EXPECT_FALSE(packed.failed) << packed.messages;
            ASSERT_EQ(packed.spectra.size(), plain.spectra.size());
            for (std::size_t i = 0; i < plain.spectra.size(); ++i) {
                EXPECT_EQ(packed.spectra[i].startScan, plain.spectra[i].startScan);
                EXPECT_EQ(packed.spectra[i].peaks.size(), plain.spectra[i].peaks.size());
            }
        }
    }
}

// Where each spectrum of a flat file begins: the text's S lines; the binary
// spectra re-encoded by the writer that made them.
std::vector<std::size_t> spectrumStarts(const Fixture& f, const std::vector<ScanSpectrum>& spectra) {
    std::vector<std::size_t> starts;
    if (isText(f)) {
        for (std::size_t at = 0; at < f.bytes.size(); at = f.bytes.find('\n', at) + 1) {
            if (f.bytes[at] == 'S') starts.push_back(at);
            if (f.bytes.find('\n', at) == std::string::npos) break;
        }
        return starts;
    }
    const bool compress = std::string(f.name).find(".cms2") != std::string::npos;
    std::size_t at = kBinaryFileHeaderSize;
    for (const ScanSpectrum& s : spectra) {
        starts.push_back(at);
        std::string bytes;
        writeBinarySpectrum(bytes, s, compress);
        at += bytes.size();
    }
    EXPECT_EQ(at, f.bytes.size()) << "the fixture was not written by this writer";
    return starts;
}

// A file cut anywhere is never a clean end: the spectra before the cut are
// delivered, and the one cut short and those after it (where the file says
// how many it holds) are counted as not read; a text file's last spectrum is
// delivered as it stands, with an error.
TEST(ReadResult, CutFilesAccountForEverySpectrum) {
    ScratchDir dir;
    for (const Fixture& f : fixtures()) {
        writeFile(dir.path(f.name), f.bytes);
        Outcome whole = readThrough(dir.path(f.name));
        std::vector<std::size_t> starts;
        if (!f.declaresCount) starts = spectrumStarts(f, whole.spectra);
        for (double fraction : {0.02, 0.3, 0.55, 0.8, 0.97, 0.999}) {
            std::size_t cut = std::size_t(double(f.bytes.size()) * fraction);
            // A text file cut right after a line end cannot tell; cut inside a line.
            while (isText(f) && cut > 1 && (f.bytes[cut - 1] == '\n' || f.bytes[cut - 1] == '\r' ||
                                            f.bytes[cut - 1] == ' ' || f.bytes[cut - 1] == '\t'))
                --cut;
            SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut));
            std::string path = dir.path(std::string("cut-") + f.name);
            writeFile(path, f.bytes.substr(0, cut));
            Outcome got = readThrough(path);
            if (got.opened != OpenResult::opened) {  // cut inside what precedes the spectra
                EXPECT_TRUE(got.failed);
                continue;
            }
            std::size_t expected = whole.spectra.size();
            if (f.declaresCount) {
                // Cut after the run's end (inside a trailing index) loses no
                // spectrum; cut before the count is declared, the loss has no
                // figure.
                std::size_t runEnd = std::min({f.bytes.find("</msRun>"), f.bytes.find("</mzData>"),
                                               f.bytes.find("</spectrumList>")});
                std::size_t countAt = std::min({f.bytes.find("scanCount="), f.bytes.find("<spectrumList")});
                if (cut >= runEnd) continue;
                if (cut < countAt + 40) {
                    EXPECT_NE(got.last, ReadResult::end);
                    continue;
                }
            } else {
                expected = 0;
                while (expected < starts.size() && starts[expected] < cut) ++expected;
            }
            EXPECT_TRUE(got.failed) << got.messages;
            EXPECT_EQ(got.spectra.size() + std::size_t(got.notRead), expected) << got.messages;
            if (isText(f) && !f.declaresCount) {
                // A text file cut inside its last line: that spectrum is read
                // as it stands and the run is told.
                EXPECT_NE(got.messages.find("(no line end)"), std::string::npos) << got.messages;
            } else {
                EXPECT_NE(got.last, ReadResult::end) << got.messages;
                EXPECT_LT(got.spectra.size(), expected);
            }
        }
    }
}

// A gzip file cut short: what inflated before the cut is read, and the rest
// is accounted for where the file says how many spectra it holds.
TEST(ReadResult, CutGzipFilesAreDamaged) {
    ScratchDir dir;
    for (const Fixture& f : fixtures()) {
        if (!isText(f)) continue;
        writeFile(dir.path(f.name), f.bytes);
        const std::size_t all = readThrough(dir.path(f.name)).spectra.size();
        std::string gz = gzipOf(f.bytes);
        for (double fraction : {0.3, 0.9}) {
            SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(fraction));
            std::string path = dir.path(std::string("cut-") + f.name + ".gz");
            writeFile(path, gz.substr(0, std::size_t(double(gz.size()) * fraction)));
            Outcome got = readThrough(path);
            EXPECT_TRUE(got.failed) << got.messages;
            if (got.opened != OpenResult::opened) continue;
            EXPECT_NE(got.last, ReadResult::end) << got.messages;
            EXPECT_LT(got.spectra.size(), all);
            if (f.declaresCount) {
                EXPECT_EQ(got.spectra.size() + std::size_t(got.notRead), all) << got.messages;
            }
        }
    }
}

// The read-error seam: the file fails like a disk after N bytes. Every
// reader reports it once, as a read error (or refuses to open), and never as
// a clean end.
TEST(ReadResult, ReadErrorsAreReportedAsSuch) {
    ScratchDir dir;
    for (const Fixture& f : fixtures()) {
        std::vector<std::string> names = {f.name};
        if (isText(f)) {
            writeFile(dir.path(std::string(f.name) + ".gz"), gzipOf(f.bytes));
            names.push_back(std::string(f.name) + ".gz");
        }
        writeFile(dir.path(f.name), f.bytes);
        for (const std::string& name : names) {
            std::int64_t size = std::int64_t(readFile(dir.path(name)).size());
            for (std::int64_t at : {size / 3, size * 2 / 3}) {
                SCOPED_TRACE(name + " fails after " + std::to_string(at));
                injectReadFault(at);
                Outcome got = readThrough(dir.path(name));
                injectReadFault(-1);
                EXPECT_TRUE(got.failed);
                EXPECT_NE(got.messages.find("Input/output error"), std::string::npos) << got.messages;
                if (got.opened == OpenResult::opened) {
                    EXPECT_EQ(got.last, ReadResult::readError) << got.messages;
                } else {
                    EXPECT_EQ(got.opened, OpenResult::cannotOpen) << got.messages;
                }
            }
        }
    }
}

// Compressed-array bombs: a few kB that inflate to more peaks than a spectrum
// may hold are passed over before anything that large is allocated.
TEST(ReadResult, CompressedBombsArePassedOver) {
    ScratchDir dir;
    // One .cms2 spectrum of 2^24 peaks whose zlib blocks are all zeros.
    std::string bytes(kBinaryFileHeaderSize, '\0');
    bytes[0] = 4;
    bytes[4] = 3;
    auto put32 = [&](std::int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    std::string header(72, '\0');
    std::int32_t one = 1, peaks = 1 << 24;
    std::memcpy(header.data(), &one, 4);
    std::memcpy(header.data() + 4, &one, 4);
    std::memcpy(header.data() + 68, &peaks, 4);
    bytes += header;
    std::string zeros(std::size_t(16) << 20, '\0');
    uLongf length = compressBound(uLong(zeros.size()));
    std::string block(length, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(block.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
                       uLong(zeros.size())),
              Z_OK);
    block.resize(length);
    // Blocks long enough to pass the 1032:1 bound for 2^24 peaks.
    while (block.size() * 1032 < std::size_t(peaks) * 8) block += block;
    put32(std::int32_t(block.size()));
    put32(std::int32_t(block.size()));
    bytes += block + block;
    writeFile(dir.path("bomb.cms2"), bytes);
    Outcome got = readThrough(dir.path("bomb.cms2"));
    EXPECT_TRUE(got.spectra.empty());
    EXPECT_EQ(got.notRead, 1);
    EXPECT_NE(got.messages.find("more than the 8388608 a spectrum may hold"), std::string::npos) << got.messages;
}

}  // namespace
