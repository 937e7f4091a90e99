#pragma once
// The fuzz input as a file: the XML readers read through a file descriptor.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline const std::string& fuzzPath(const char* suffix) {
    static const std::string path = "/tmp/tarvex-fuzz-" + std::to_string(::getpid()) + suffix;
    return path;
}

inline bool writeFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    return done == size;
}
