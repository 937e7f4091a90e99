#pragma once
// Result checks of the benchmarks, so that a fast wrong answer cannot pass
// as a figure: each check prints "check: <what> ok" or an error line on
// standard error, and benchStatus() is the exit status, 1 when any failed.

#include <cstdio>
#include <string>

inline bool& benchCheckFailed() {
    static bool failed = false;
    return failed;
}

inline void benchCheck(bool ok, const std::string& what) {
    if (ok) {
        std::printf("check: %s ok\n", what.c_str());
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "Error! check failed: %s\n", what.c_str());
        benchCheckFailed() = true;
    }
}

inline int benchStatus() {
    std::fflush(stdout);
    return benchCheckFailed() ? 1 : 0;
}
