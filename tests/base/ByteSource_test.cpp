#include "base/ByteSource.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string sha1Of(const std::vector<unsigned char>& bytes) {
    Sha1 h;
    h.update(bytes.data(), bytes.size());
    return h.hexDigest();
}

// The checksum made from a reader's pieces, in whatever order it reads them,
// is that of the whole file: pieces read again, skipped a short way (read
// from the file), far ahead (left for the end) or never read at all.
TEST(ReadHash, PiecesInAnyOrderGiveTheChecksumOfTheFile) {
    std::mt19937_64 rng(17);
    std::vector<unsigned char> bytes(std::size_t(ReadHash::kGapBytes) * 3 + 12345);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    char path[] = "/tmp/tarvex-readhash-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    const std::int64_t size = std::int64_t(bytes.size());
    const std::int64_t gap = ReadHash::kGapBytes;

    struct Piece {
        std::int64_t at, size;
    };
    struct Row {
        const char* what;
        std::vector<Piece> pieces;
        std::int64_t hashedAfter;  // how far the pieces took the hash
    };
    const std::vector<Row> rows = {
        {"nothing read", {}, 0},
        {"all in order", {{0, size / 2}, {size / 2, size - size / 2}}, size},
        {"a probe at the end first, then from the start", {{size - 100, 100}, {0, 5000}}, 5000},
        {"overlapping reads", {{0, 5000}, {1000, 3000}, {4000, 7000}}, 11000},
        {"a short skip", {{0, 100}, {100 + gap, 50}}, 150 + gap},
        {"a long skip", {{0, 100}, {101 + gap, 50}, {2 * gap, 10}}, 100},
        {"first piece a short way in", {{300, 200}}, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ReadHash hash;
        for (const Piece& p : row.pieces)
            hashRead(hash, fd, p.at, bytes.data() + p.at, std::size_t(p.size));
        EXPECT_EQ(hash.hashed, row.hashedAfter);
        EXPECT_EQ(finishReadHash(hash, path), sha1Of(bytes));
    }
    ::close(fd);

    ReadHash hash;
    EXPECT_EQ(finishReadHash(hash, "/tmp/tarvex-readhash-missing/x"), "");
    std::remove(path);
}

}  // namespace
