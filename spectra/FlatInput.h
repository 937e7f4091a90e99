#pragma once
// A flat spectrum file being read (text, binary or compressed): one open
// file, one byte buffer and the window [pos, end) of bytes not yet consumed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct FlatInput {
    std::FILE* fp = nullptr;
    std::string path;
    std::vector<char> buf;
    std::size_t pos = 0;          // next unconsumed byte in buf
    std::size_t end = 0;          // one past the last valid byte in buf
    std::int64_t bufStart = 0;    // file offset of buf[0]
    bool atEnd = false;           // no more bytes in the file
    bool readFailed = false;      // a read error (not the end of the file)
    int readErrno = 0;            // errno of that read error

    FlatInput() = default;
    FlatInput(const FlatInput&) = delete;
    FlatInput& operator=(const FlatInput&) = delete;
    ~FlatInput() {
        if (fp) std::fclose(fp);
    }
};

// Opens `path` for binary reading; false when it cannot be opened (errno
// tells why; a directory gives EISDIR).
bool openFlatInput(FlatInput& in, const char* path);
// Makes at least `want` unconsumed bytes available when the file still has
// them (the buffer grows as needed); returns the number available.
std::size_t fillAtLeast(FlatInput& in, std::size_t want);
// Copies the next n bytes to dst and consumes them; false (nothing consumed)
// when the file ends first.
bool readExact(FlatInput& in, void* dst, std::size_t n);
// File offset of the next unconsumed byte.
inline std::int64_t flatPosition(const FlatInput& in) { return in.bufStart + std::int64_t(in.pos); }
