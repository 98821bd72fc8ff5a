// What the library's reading, saving and tidying of its files share (Playlists*.cpp only).
#pragma once

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <optional>
#include <string>

#include "Library/Playlists.h"

namespace library_store {

// An import's notifications.
constexpr const char* kImportedAudioAvailable = "ImportedAudioAvailable";
constexpr const char* kImportDone = "iPodProcessingImportDone";

// What tells one file at a path from another, or from itself changed: a file replaced, written
// again or touched differs in one of these. Of the file the name stands for, through any link at
// it (where the library is saved).
inline std::optional<Playlists::FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Playlists::FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                                   int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
                                   int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)};
}


// Hands the memory a large library's load or save has just let go back to the system: freed by
// several threads, it would otherwise stay with each thread's part of the heap, and the process
// would keep the peak of every load and save.
inline void returnFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace library_store

// Holds the library's save requests for as long as it lives; one request made meanwhile is made
// once it ends.
class Playlists::SaveRequestsHeld {
public:
    explicit SaveRequestsHeld(Playlists& library) : library_(library) {
        std::lock_guard<std::mutex> lock(library_.saverMutex_);
        ++library_.requestsHeld_;
    }
    ~SaveRequestsHeld() {
        bool wanted = false;
        {
            std::lock_guard<std::mutex> lock(library_.saverMutex_);
            if (--library_.requestsHeld_ == 0) wanted = std::exchange(library_.requestHeldBack_, false);
        }
        if (wanted) library_.requestSave();
    }
    SaveRequestsHeld(const SaveRequestsHeld&) = delete;
    SaveRequestsHeld& operator=(const SaveRequestsHeld&) = delete;

private:
    Playlists& library_;
};
