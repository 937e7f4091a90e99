#pragma once
// Runs the real binary in a folder of its own, as a user would, for the
// tests that need a whole process (file-size limits, signals, exit status).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"

// Runs the binary in `folder` with `args`; stdout and stderr go to
// stdout.txt and stderr.txt there. A `limit` caps the size of the files it
// writes; with `ignoreSizeSignal` SIGXFSZ is ignored, so that such a write
// fails with EFBIG instead of killing the process. Returns the status as
// waitpid gives it.
inline int runBinary(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     rlim_t limit = RLIM_INFINITY, bool ignoreSizeSignal = true) {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(120);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGXFSZ, ignoreSizeSignal ? SIG_IGN : SIG_DFL);
        struct rlimit r {limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::vector<char*> argv{const_cast<char*>(TARVEX_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVEX_BINARY, argv.data());
        _exit(121);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}
