#pragma once
// Scratch files and standard-output capture for tests that run code which
// reads paths and prints message lines.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/ScratchDir.h"

// The parts back to back (g++ 12 warns falsely on some chains of string +).
inline std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

// A file in a fresh scratch folder, removed with the folder.
struct ScratchFile {
    ScratchDir scratch;
    std::filesystem::path folder = scratch.dir;
    std::filesystem::path path;

    explicit ScratchFile(const std::string& content, const std::string& name = "input.qv")
        : path(scratch.file(name, content)) {}
    const char* c_str() const { return path.c_str(); }
};

// Collects what is written to standard output (through stdio or the file
// descriptor) between construction and text().
struct StdoutCapture {
    std::FILE* sink = std::tmpfile();
    int saved = -1;

    StdoutCapture() {
        std::fflush(stdout);
        saved = dup(1);
        dup2(fileno(sink), 1);
    }
    std::string text() {
        if (saved >= 0) {
            std::fflush(stdout);
            dup2(saved, 1);
            close(saved);
            saved = -1;
        }
        std::string out;
        std::rewind(sink);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) out.append(buffer, n);
        return out;
    }
    ~StdoutCapture() {
        text();
        std::fclose(sink);
    }
};
