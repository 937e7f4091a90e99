// Lines of a buffered input: across refills, cut at the length limit, and
// the last line without a line end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/LineCursor.h"

namespace {

// An input that hands out its bytes `chunk` at a time, so that lines cross
// the refills.
struct ChunkedInput {
    std::string file;
    std::size_t chunk = 1;
    std::size_t given = 0;
    std::vector<char> buf;
    std::size_t pos = 0, end = 0;
    bool atEnd = false;
};

std::size_t fillAtLeast(ChunkedInput& in, std::size_t want) {
    if (in.end > in.pos) std::memmove(in.buf.data(), in.buf.data() + in.pos, in.end - in.pos);
    in.end -= in.pos;
    in.pos = 0;
    while (in.end < want && !in.atEnd) {
        std::size_t n = std::min(in.chunk, in.file.size() - in.given);
        if (n == 0) {
            in.atEnd = true;
            break;
        }
        if (in.buf.size() < in.end + n) in.buf.resize(in.end + n);
        std::memcpy(in.buf.data() + in.end, in.file.data() + in.given, n);
        in.given += n;
        in.end += n;
    }
    return in.end - in.pos;
}

// Every line of the file as "<text>" or "<text>|cut".
std::vector<std::string> linesOf(const std::string& file, std::size_t chunk, std::size_t maxLength) {
    ChunkedInput in;
    in.file = file;
    in.chunk = chunk;
    std::vector<std::string> lines;
    while (fillAtLeast(in, 1) > 0) {
        TextLine line = peekLine(in, maxLength);
        lines.push_back(std::string(line.text) + (line.cut ? "|cut" : ""));
        takeLine(in, line);
    }
    return lines;
}

TEST(LineCursor, LinesAcrossRefillsCutsAndTheLastLine) {
    struct Row {
        std::string file;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nbc\n\nd", {"a", "bc", "", "d"}},         // the last line needs no line end
        {"a\r\nb\r\n", {"a\r", "b\r"}},               // a carriage return stays the reader's to drop
        {"123456789\nxy\n", {"12345|cut", "xy"}},     // the rest of a cut line is skipped
        {"1234567890123", {"12345|cut"}},             // cut with no line end at all
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const Row& row : rows)
        // Pieces smaller than the limit: a line end already in the buffer
        // ends a line whatever its length.
        for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
            SCOPED_TRACE(row.file + " in pieces of " + std::to_string(chunk));
            EXPECT_EQ(linesOf(row.file, chunk, 5), row.lines);
        }
}

}  // namespace
