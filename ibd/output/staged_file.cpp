#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "errors.h"

namespace corvan {

namespace {

// The temporary files of the run, as the signal handler sees them: it may
// call only async-signal-safe functions, so each path sits in a fixed
// array, marked in use by a lock-free atomic.
enum SlotState : int { kFree, kFilling, kInUse };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler reads the slots' states");
// A run writes at most two outputs at a time.
constexpr int kSlots = 8;
Slot slots[kSlots];

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeTemporaryFiles(int signal) {
    for (Slot& slot : slots) {
        if (slot.state.load() == kInUse) unlink(slot.path);
    }
    // SA_RESETHAND has put back the default action, which takes effect when
    // the handler returns.
    raise(signal);
}

bool installHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporaryFiles;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCleanedSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kCleanedSignals) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
    return true;
}

int takeSlot(const std::string& path) {
    static const bool installed = installHandlers();
    (void)installed;
    for (int s = 0; s < kSlots; ++s) {
        int expected = kFree;
        if (slots[s].state.compare_exchange_strong(expected, kFilling)) {
            std::memcpy(slots[s].path, path.c_str(), path.size() + 1);
            slots[s].state.store(kInUse);
            return s;
        }
    }
    throw std::length_error("more temporary output files than the signal handler holds");
}

void freeSlot(int s) { slots[s].state.store(kFree); }

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    throw InputError("cannot create " + path + ": " + std::strerror(error));
}

// The file an existing path names, through any symbolic links, so that the
// link stays and its target is replaced.
std::string targetOf(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

StagedFile::StagedFile(const std::string& path) : path_(path), writePath_(path) {
    struct stat status;
    const bool exists = stat(path.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) return;
    if (exists && access(path.c_str(), W_OK) != 0) cannotCreate(path, errno);
    target_ = exists ? targetOf(path) : path;
    const std::size_t slash = target_.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = target_.substr(0, nameAt) + "." + target_.substr(nameAt) + ".corvan-" +
                             std::to_string(getpid());
    // The handler knows the name before the file exists, so that no signal
    // can leave it behind; a name left by an earlier process of the same
    // number (only a run killed outright leaves one) is not reused.
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        if (temporary.size() >= PATH_MAX) cannotCreate(path, ENAMETOOLONG);
        slot_ = takeSlot(temporary);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ::close(fd);
            writePath_ = temporary;
            return;
        }
        const int error = errno;
        freeSlot(slot_);
        slot_ = -1;
        if (error != EEXIST || attempt == 100) cannotCreate(path, error);
    }
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::commit() {
    if (slot_ < 0) return;
    if (std::rename(writePath_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw InputError("cannot rename the finished output to " + path_ + ": " +
                         std::strerror(error));
    }
    freeSlot(slot_);
    slot_ = -1;
}

void StagedFile::discard() {
    if (slot_ < 0) return;
    unlink(writePath_.c_str());
    freeSlot(slot_);
    slot_ = -1;
}

}  // namespace corvan
