#include "platform/foundation/DocumentsFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {

int gLockFd = -1;  // held open for the life of the process
// The claimed folder (device and inode), to tell it from a folder made anew at its path.
std::atomic<bool> gClaimed{false};
dev_t gFolderDevice = 0;
ino_t gFolderInode = 0;

void noteClaimed(const struct stat& st) {
    gFolderDevice = st.st_dev;
    gFolderInode = st.st_ino;
    gClaimed.store(true, std::memory_order_release);
    paths::setDocumentsFolderClaimed();
}

// The pid that the holder wrote into the lock file. The holder writes it right after taking the
// lock, so a start that loses a race may look before it is there: it waits a moment for it.
std::string holderPid(int fd) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char buf[32] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0) {
            std::string text(buf, size_t(n));
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

}  // namespace

bool claimDocumentsFolder(std::string* error) {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (gLockFd >= 0) return true;
    // documentsFolder() makes a missing folder (0700) and leaves whatever else is there alone.
    std::string folder = paths::documentsFolder();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return fail("cannot create the documents folder \"" + folder + "\": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("the documents folder \"" + folder + "\" is not a folder");

    std::string lockPath = paths::append(folder, kDocumentsLockFileName);
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A folder nobody can write into needs no lock: no run can change it. The run goes on
        // and its saves fail (and say so).
        log(LogLevel::Warning, "the documents folder %s cannot be written to (%s): nothing will be saved",
            folder.c_str(), std::strerror(errno));
        noteClaimed(st);
        return true;
    }
    if (fd < 0)
        return fail("cannot lock the documents folder \"" + folder + "\": " + lockPath + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        std::string pid = e == EWOULDBLOCK ? holderPid(fd) : "";
        ::close(fd);
        if (e != EWOULDBLOCK)
            return fail("cannot lock the documents folder \"" + folder + "\": " + std::strerror(e));
        return fail("the documents folder \"" + folder + "\" is in use by " +
                    (pid.empty() ? std::string("another process") : "process " + pid));
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        // The lock holds all the same; only the message of a second start is poorer.
    }
    gLockFd = fd;
    noteClaimed(st);
    return true;
}

bool documentsFolderGone() {
    if (!gClaimed.load(std::memory_order_acquire)) return false;
    struct stat st {};
    if (::stat(paths::documentsFolderPath().c_str(), &st) != 0) return true;
    return st.st_dev != gFolderDevice || st.st_ino != gFolderInode;
}

}  // namespace platform
