/*
 * Checks buffered file input against scratch files whose bytes are known. Each test opens a path
 * with openFlatInput; those that read then call readExact directly, or drain the input through
 * readRest, which first asks fillAtLeast how much is there. The end flags are checked after the
 * reading, so that a plain end, damaged gzip data and a system read error can be told apart.
 */
#include "flat/FlatInput.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "spectra/TestFiles.h"

namespace {

// The i / 4099 term shifts the pattern by one every 4099 bytes. Without it the bytes would repeat
// every 251, and a block read from the wrong offset could still compare equal.
std::string patternBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 4099) % 251);
    return s;
}

// Window bits 15 + 16 make zlib write a gzip wrapper instead of its own. The output is sized by
// deflateBound, so one Z_FINISH call must complete; total_out then trims the unused tail.
std::string gzipOf(const std::string& text) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, uLong(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Reads the rest of the input in pieces of `step` bytes (the last one short).
std::string readRest(FlatInput& in, std::size_t step) {
    std::string all;
    std::vector<char> piece(step);
    for (;;) {
        std::size_t have = fillAtLeast(in, step);
        // More than a step may be buffered, so the count is capped; fewer means the input ends
        // here, and 0 stops the loop.
        std::size_t n = have < step ? have : step;
        if (n == 0) return all;
        if (!readExact(in, piece.data(), n)) std::abort();
        all.append(piece.data(), n);
    }
}

}  // namespace

TEST(FlatInput, ReadsExactPiecesAcrossBufferRefills) {
    ScratchDir tmp;
    const std::string bytes = patternBytes((std::size_t(5) << 19) + 17);  // 2.5 MB: several refills
    writeFile(tmp.path("a.bms2"), bytes);
    FlatInput in;
    ASSERT_TRUE(openFlatInput(in, tmp.path("a.bms2").c_str(), false));
    // The sizes mix tiny reads with one above 1 MiB. One round takes 1752688 of the 2621457 bytes;
    // the second round's third read is cut to the 864673 left.
    const std::size_t steps[] = {1, 4095, (std::size_t(1) << 20) + 3, 12, 700001};
    std::string got;
    std::vector<char> piece;
    for (std::size_t i = 0; got.size() < bytes.size(); ++i) {
        std::size_t n = std::min(steps[i % 5], bytes.size() - got.size());
        piece.resize(n);
        ASSERT_TRUE(readExact(in, piece.data(), n));
        got.append(piece.data(), n);
        ASSERT_EQ(flatPosition(in), std::int64_t(got.size()));
    }
    EXPECT_EQ(got, bytes);
    char extra = 0;
    EXPECT_FALSE(readExact(in, &extra, 1));
    EXPECT_EQ(flatPosition(in), std::int64_t(bytes.size()));
    EXPECT_TRUE(in.atEnd);
    EXPECT_FALSE(in.readFailed);
}

TEST(FlatInput, ANeedLargerThanTheRestConsumesNothing) {
    ScratchDir tmp;
    writeFile(tmp.path("short"), "0123456789");
    FlatInput in;
    ASSERT_TRUE(openFlatInput(in, tmp.path("short").c_str()));
    char buf[16];
    ASSERT_TRUE(readExact(in, buf, 4));
    EXPECT_FALSE(readExact(in, buf, 7));  // 6 are left
    EXPECT_EQ(flatPosition(in), 4);
    ASSERT_TRUE(readExact(in, buf, 6));
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(in.lastByte, '9');
}

// Text files may be gzip (told by their bytes); binary ones are read as they
// are on disk. Damaged gzip data ends the input as a failure that is no read
// error of the system.
TEST(FlatInput, GzipIsInflatedOnlyWhenAllowed) {
    ScratchDir tmp;
    const std::string text = "H\tgzip test\n" + patternBytes(300000);
    const std::string gz = gzipOf(text);
    writeFile(tmp.path("a.ms2"), gz);
    writeFile(tmp.path("cut.ms2"), gz.substr(0, gz.size() / 2));

    FlatInput in;
    ASSERT_TRUE(openFlatInput(in, tmp.path("a.ms2").c_str(), true));
    EXPECT_TRUE(in.source.gzip);
    EXPECT_EQ(readRest(in, 65536), text);
    EXPECT_FALSE(in.readFailed);

    FlatInput raw;
    ASSERT_TRUE(openFlatInput(raw, tmp.path("a.ms2").c_str(), false));
    EXPECT_EQ(readRest(raw, 4096), gz);

    FlatInput cut;
    ASSERT_TRUE(openFlatInput(cut, tmp.path("cut.ms2").c_str(), true));
    // Bytes inflated before the cut are still delivered, so the result must be a true prefix of
    // the text.
    std::string part = readRest(cut, 4096);
    EXPECT_LT(part.size(), text.size());
    EXPECT_EQ(part, text.substr(0, part.size()));
    EXPECT_TRUE(cut.readFailed);
    EXPECT_FALSE(flatReadError(cut));
}

TEST(FlatInput, AReadErrorIsToldApartFromTheEnd) {
    ScratchDir tmp;
    writeFile(tmp.path("a.ms2"), patternBytes(50000));
    injectReadFault(1000);
    FlatInput in;
    bool opened = openFlatInput(in, tmp.path("a.ms2").c_str());
    // Reset before the assertion: a failing ASSERT_TRUE returns at once and would leave the fault
    // set for later tests.
    injectReadFault(-1);
    ASSERT_TRUE(opened);
    std::string got = readRest(in, 512);
    EXPECT_LE(got.size(), 1000u);
    EXPECT_TRUE(in.atEnd);
    EXPECT_TRUE(in.readFailed);
    EXPECT_TRUE(flatReadError(in));
}

TEST(FlatInput, PathsThatCannotBeOpened) {
    ScratchDir tmp;
    struct Row {
        std::string path;
        int err;
    };
    const Row rows[] = {{tmp.path("missing.ms2"), ENOENT}, {tmp.dir.string(), EISDIR}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        FlatInput in;
        // Cleared so that a value left by the previous row cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(openFlatInput(in, row.path.c_str()));
        EXPECT_EQ(errno, row.err);
    }
}
