/*
 * Keeps a process-wide tally of promised bytes per file system, keyed by the device number from
 * stat. A promise that fits is added to the tally and carried by its Promise; growing raises both
 * figures, consuming lowers both, and release or destruction takes off what is left. Callers pass
 * in the free space, so the ledger lock is never held while a disk is asked.
 */
#include "Support/UploadSpace.h"

#include <algorithm>

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/foundation/Files.h"

namespace {

// Guards the ledger only: a Promise's own fields are also read outside it, so one Promise must not
// be used by two threads at once.
std::mutex ledgerMutex;
std::map<uint64_t, uint64_t>& ledger() {
    static std::map<uint64_t, uint64_t> promised;  // file system -> bytes promised on it
    return promised;
}

// The file system holding the folder; one that cannot be asked shares the key 0.
uint64_t diskOf(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_dev);
}

}  // namespace

UploadSpace::Promise::Promise(Promise&& other) noexcept : disk_(other.disk_), bytes_(other.bytes_), held_(other.held_) {
    // The source gives up its share; otherwise both destructors would take the same bytes off the
    // ledger.
    other.held_ = false;
    other.bytes_ = 0;
}

UploadSpace::Promise& UploadSpace::Promise::operator=(Promise&& other) noexcept {
    if (this != &other) {
        // The share held until now goes back first, or its bytes would stay promised with no
        // owner.
        release();
        disk_ = other.disk_;
        bytes_ = other.bytes_;
        held_ = other.held_;
        other.held_ = false;
        other.bytes_ = 0;
    }
    return *this;
}

void UploadSpace::Promise::consume(uint64_t bytes) {
    if (!held_ || bytes == 0) return;
    // An upload may send more than is still promised; the cut keeps bytes_ from wrapping below
    // zero.
    uint64_t n = bytes < bytes_ ? bytes : bytes_;
    std::lock_guard lock(ledgerMutex);
    auto& total = ledger()[disk_];
    total = total >= n ? total - n : 0;
    bytes_ -= n;
}

void UploadSpace::Promise::release() {
    if (!held_) return;
    {
        std::lock_guard lock(ledgerMutex);
        auto it = ledger().find(disk_);
        if (it != ledger().end()) {
            it->second = it->second >= bytes_ ? it->second - bytes_ : 0;
            if (it->second == 0) ledger().erase(it);
        }
    }
    held_ = false;
    bytes_ = 0;
}

namespace {

// free - promised - bytes > reserve, without wrapping round.
bool fits(uint64_t freeSpace, uint64_t promised, uint64_t bytes, uint64_t reserve) {
    // Each comparison makes the next subtraction valid. With 100 free, 30 promised and a reserve
    // of 50, 20 remain: 19 bytes fit, 20 do not.
    return freeSpace > promised && freeSpace - promised > reserve && freeSpace - promised - reserve > bytes;
}

}  // namespace

bool UploadSpace::Promise::grow(uint64_t bytes, uint64_t freeSpace, uint64_t reserve) {
    if (!held_) return false;
    std::lock_guard lock(ledgerMutex);
    auto& total = ledger()[disk_];
    if (!fits(freeSpace, total, bytes, reserve)) return false;
    total += bytes;
    bytes_ += bytes;
    return true;
}

bool UploadSpace::roomAhead(Promise& p, uint64_t size, uint64_t toCome, const std::function<bool(uint64_t more)>& grow) {
    // With 20 MiB to come, want is 8 MiB: a promise of 5 MiB is enough for a 1 MiB piece, while
    // one of 3 MiB asks for 5 MiB more.
    const uint64_t want = std::min(toCome, kRoomAheadBytes);
    if (p.bytes() >= size && p.bytes() >= want / 2) return true;
    return want > p.bytes() && grow(want - p.bytes()) && p.bytes() >= size;
}

UploadSpace::Promise UploadSpace::promise(const std::string& folder, uint64_t freeSpace, uint64_t bytes, uint64_t reserve) {
    Promise p;
    uint64_t disk = diskOf(folder);
    std::lock_guard lock(ledgerMutex);
    auto& total = ledger()[disk];
    if (!fits(freeSpace, total, bytes, reserve)) {
        // The lookup above creates a missing entry; a refusal must not leave an empty one behind.
        if (total == 0) ledger().erase(disk);
        return p;
    }
    total += bytes;
    p.disk_ = disk;
    p.bytes_ = bytes;
    p.held_ = true;
    return p;
}

uint64_t UploadSpace::promisedBytes(const std::string& folder) {
    uint64_t disk = diskOf(folder);
    std::lock_guard lock(ledgerMutex);
    auto it = ledger().find(disk);
    return it == ledger().end() ? 0 : it->second;
}

uint64_t UploadSpace::unpromisedSpace(const std::string& folder, uint64_t freeSpace, uint64_t ownShare) {
    uint64_t promised = promisedBytes(folder);
    // The caller's own share is not counted against it: 100 free, 30 promised and 10 of its own
    // leave 80.
    promised = promised > ownShare ? promised - ownShare : 0;
    return freeSpace > promised ? freeSpace - promised : 0;
}

namespace {
std::mutex probeMutex;
std::function<uint64_t()> probeOverride;  // probeMutex
}  // namespace

void UploadSpace::setFreeSpaceProbe(std::function<uint64_t()> probe) {
    std::lock_guard lock(probeMutex);
    probeOverride = std::move(probe);
}

std::optional<uint64_t> UploadSpace::freeSpace(const std::string& folder) {
    // Asked outside the lock: a slow answer holds no other server's look.
    std::function<uint64_t()> probe;
    {
        std::lock_guard lock(probeMutex);
        probe = probeOverride;
    }
    if (probe) return probe();
    return platform::files::freeSpace(folder);
}
