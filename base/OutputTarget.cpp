#include "base/OutputTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/RunLog.h"

namespace {

// The temporary files that exist now, for the signal handler: fixed storage,
// written before a slot is marked used, so that the handler reads only
// finished names.
constexpr int kSlots = 8;
constexpr std::size_t kSlotPathMax = 4096;
char tempPaths[kSlots][kSlotPathMax];
volatile std::sig_atomic_t tempUsed[kSlots];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void removeTempFilesAndRaise(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (tempUsed[i]) unlink(tempPaths[i]);
    std::signal(sig, SIG_DFL);  // async-signal-safe; the signal then ends the process as it would have
    std::raise(sig);
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kCleanedSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup and the like
        struct sigaction action {};
        action.sa_handler = removeTempFilesAndRaise;
        sigemptyset(&action.sa_mask);
        for (int other : kCleanedSignals) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

int takeSlot(const std::string& path) {
    if (path.size() >= kSlotPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (tempUsed[i]) continue;
        std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
        tempUsed[i] = 1;
        return i;
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) tempUsed[slot] = 0;
    slot = -1;
}

mode_t defaultFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string reasonText(int err) { return std::strerror(err); }

void logCannotWrite(RunLog& log, const std::string& path, std::string_view role, const std::string& reason) {
    log.error(path, "Cannot write the " + std::string(role) + " " + path + ": " + reason + ".");
}

}  // namespace

OutputTarget::~OutputTarget() { discardOutput(*this); }

bool prepareOutput(OutputTarget& target, const char* path, std::string_view role, RunLog& log) {
    target.path = path;
    target.finalPath = path;
    target.writePath = path;
    target.direct = false;
    target.pending = false;

    mode_t mode = defaultFileMode();
    bool exists = false;
    struct stat link {};
    if (lstat(path, &link) == 0) {
        struct stat st {};
        if (stat(path, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                logCannotWrite(log, target.path, role, "it is a folder");
                return false;
            }
            if (!S_ISREG(st.st_mode)) {
                target.direct = true;
                return true;
            }
            // A file the user may not write stays protected, as it would be
            // when written in place.
            if (access(path, W_OK) != 0) {
                logCannotWrite(log, target.path, role, reasonText(errno));
                return false;
            }
            exists = true;
            mode = st.st_mode & 07777;  // the new file keeps the old one's permissions
            if (S_ISLNK(link.st_mode)) {
                // Replace the file the link names, not the link.
                std::error_code ec;
                std::filesystem::path resolved = std::filesystem::canonical(path, ec);
                if (!ec) target.finalPath = resolved.string();
            }
        }
    } else if (errno != ENOENT) {
        logCannotWrite(log, target.path, role, reasonText(errno));
        return false;
    }

    const std::string& final = target.finalPath;
    std::size_t slash = final.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : final.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final : final.substr(slash + 1);
    if (base.size() > 200) base = "tarvex";  // leaves room for the prefix and suffix within NAME_MAX
    std::string temp = folder + "." + base + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        int err = errno;
        if (exists && (err == EACCES || err == EPERM || err == EROFS) && access(final.c_str(), W_OK) == 0) {
            // A writable file in a folder that takes no new file: written in
            // place, as the only way left.
            log.warning(target.path, "The folder of the " + std::string(role) + " " + target.path +
                                         " takes no temporary file (" + reasonText(err) +
                                         "); the file is written in place.");
            target.direct = true;
            return true;
        }
        logCannotWrite(log, target.path, role, reasonText(err));
        return false;
    }
    target.slot = takeSlot(temp);
    installHandlers();
    if (fchmod(fd, mode) != 0) {
        // Permissions are a nicety; mkstemp's 0600 is a safe fallback.
    }
    close(fd);
    target.writePath = temp;
    target.pending = true;
    return true;
}

bool commitOutput(OutputTarget& target, std::string_view role, RunLog& log) {
    if (!target.pending) return true;
    if (std::rename(target.writePath.c_str(), target.finalPath.c_str()) != 0) {
        int err = errno;
        logCannotWrite(log, target.path, role, "it could not replace the file there (" + reasonText(err) + ")");
        discardOutput(target);
        return false;
    }
    target.pending = false;
    releaseSlot(target.slot);
    return true;
}

void discardOutput(OutputTarget& target) {
    if (target.pending) {
        unlink(target.writePath.c_str());
        target.pending = false;
    }
    releaseSlot(target.slot);
}

bool sameFile(const char* a, const char* b) {
    struct stat sa {}, sb {};
    bool haveA = stat(a, &sa) == 0;
    bool haveB = stat(b, &sb) == 0;
    if (haveA && haveB) {
        // A character device (/dev/null) may stand for several files at once.
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
    }
    if (haveA != haveB) return false;
    std::error_code ea, eb;
    std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    if (ea || eb) return std::string_view(a) == std::string_view(b);
    return pa == pb;
}
