#pragma once
// Output files that cannot harm the run's inputs or a user's earlier files.
//
// An output that is a regular file (or does not exist yet) is written to a
// temporary file in its own folder and renamed over the final path only when
// the run has its result, so that an earlier file at that path stays as it
// was until then, and stays for good when the run stops before. An output
// that exists and is not a regular file (/dev/null, a pipe, a terminal) is
// written in place. The temporary files are removed on SIGINT, SIGTERM,
// SIGHUP and SIGPIPE too: the handler unlinks them and then lets the signal
// end the process as it would have.

#include <string>
#include <string_view>

struct RunLog;

struct OutputTarget {
    std::string path;       // as the user gave it; the name used in messages
    std::string finalPath;  // replaced at commit: `path`, or the file a symbolic link names
    std::string writePath;  // where the writers write: the temporary file, or `path` when direct
    bool direct = false;    // not a regular file: written in place, nothing to rename
    bool pending = false;   // a temporary file exists and has been neither committed nor removed
    int slot = -1;          // in the table that the signal handler clears

    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget();  // removes a pending temporary file
};

// Creates the temporary file for the output at `path` (`role` names it in the
// message, e.g. "Pos file"). False, with one error logged, when the output
// cannot be made (missing folder, no permission, a folder in its place, an
// existing file the user may not write). An existing writable file in a
// folder that takes no new file is written in place, with a warning.
[[nodiscard]] bool prepareOutput(OutputTarget& target, const char* path, std::string_view role, RunLog& log);
// Renames the temporary file over the final path. False, with one error
// logged, when the rename fails; the temporary file is then removed.
[[nodiscard]] bool commitOutput(OutputTarget& target, std::string_view role, RunLog& log);
// Removes the temporary file, if any; the final path is left as it was.
void discardOutput(OutputTarget& target);

// True when the two paths name one file: the same device and inode where both
// exist, else the same path once symbolic links and "." and ".." are resolved.
bool sameFile(const char* a, const char* b);
