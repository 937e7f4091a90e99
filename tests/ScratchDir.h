#pragma once
// Scratch folders and whole-file reads and writes for the tests.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// `bytes` as the whole content of the file at `path` (aborts when it cannot
// be created: a test without its fixture proves nothing).
inline void writeFile(const std::string& path, std::string_view bytes) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::string s;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return s;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    std::fclose(fp);
    return s;
}

// A fresh folder under the system's temporary folder, removed with its files.
struct ScratchDir {
    std::filesystem::path dir;

    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The path of `name` in the folder.
    std::string path(std::string_view name) const { return (dir / name).string(); }
    // Writes `content` to `name` in the folder; its path.
    std::string file(std::string_view name, std::string_view content) const {
        std::string p = path(name);
        writeFile(p, content);
        return p;
    }
};
