// Playlists: saving the library to "playlists.bin" (numbered snapshots written out of the
// library's lock, on the save thread when asked), never over a newer one.
#include "Library/Playlists.h"
#include "Library/PlaylistsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/foundation/DocumentsFolder.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LargeTables.h"
#include "platform/foundation/PropertyList.h"

using platform::Value;

namespace {

using library_store::fileIdentity;
using library_store::returnFreedMemory;

// Compares bytes given piece by piece with the file at a path, as they come: whether the file
// holds exactly them (a save that would write what is there already puts nothing in its place).
class FileComparison {
public:
    explicit FileComparison(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
        struct stat st {};
        same_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        if (same_) size_ = uint64_t(st.st_size);
    }
    ~FileComparison() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileComparison(const FileComparison&) = delete;
    FileComparison& operator=(const FileComparison&) = delete;

    void compare(const void* bytes, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        if (same_ && at_ + size > size_) same_ = false;
        // Read a little at a time: a buffer of fresh memory as large as the pieces costs more in
        // first touches than the reads it saves.
        if (same_ && piece_.size() < std::min<size_t>(size, kRead)) piece_.resize(std::min<size_t>(size, kRead));
        while (same_ && size > 0) {
            ssize_t n = ::read(fd_, piece_.data(), std::min(piece_.size(), size));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || std::memcmp(piece_.data(), p, size_t(n)) != 0) {
                same_ = false;
                break;
            }
            p += n;
            size -= size_t(n);
            at_ += uint64_t(n);
        }
    }
    bool stillSame() const { return same_; }
    // Every byte given matched and the file has no more.
    bool same() const { return same_ && at_ == size_; }

private:
    static constexpr size_t kRead = size_t(128) << 10;
    int fd_;
    bool same_ = false;
    uint64_t size_ = 0, at_ = 0;
    std::vector<uint8_t> piece_;
};

}  // namespace

bool Playlists::save() {
    bool encoded = false;
    bool ok = saveKeepingFreedMemory(encoded);
    if (encoded) returnFreedMemory();
    return ok;
}

bool Playlists::saveKeepingFreedMemory(bool& encoded) {
    std::string path;
    Value snapshot;
    uint64_t sequence = 0, changes = 0;
    platform::Table<MediaItemPtr> records;  // in the library's order; each made into its form below
    std::vector<Playlist::StoredForm> lists;  // the playlists, given to the writer as records too
    // Installed tracks this snapshot holds: their staging marks go once it is on disk.
    std::vector<MediaItemPtr> unstage;
    // Back to the waiting ones when this save does not write them; else their marks go.
    auto settleStaged = [&](bool written) {
        if (unstage.empty()) return;
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        for (const MediaItemPtr& track : unstage) {
            auto it = mediaItems_.find(track->fileHash());
            if (it == mediaItems_.end() || it->second != track) continue;  // deleted meanwhile
            if (written)
                track->endStaging();
            else
                stagedUntilSaved_.push_back(track);
        }
        unstage.clear();
    };
    try {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (keepFileAsIs_) return false;
        for (MediaItemPtr& track : stagedUntilSaved_)
            if (!pendingImports_.count(track)) unstage.push_back(std::move(track));
        stagedUntilSaved_.erase(std::remove(stagedUntilSaved_.begin(), stagedUntilSaved_.end(), nullptr),
                                stagedUntilSaved_.end());
        path = dataFilePath_.empty() ? platform::paths::append(platform::paths::documentsFolder(), kDataFileName)
                                     : dataFilePath_;
        // Read before the snapshot: a change made while it is taken counts after it.
        changes = libraryChangeCount();
        if (fileHoldsLibraryAt(path, changes)) {
            // Nothing changed since the file was written (or read whole): a settings save or the
            // exit's save of a large library neither copies nor encodes it again.
            {
                std::lock_guard<std::mutex> saver(saverMutex_);
                if (saveRequested_) {
                    saveRequested_ = false;
                    saverIdle_.notify_all();
                }
            }
            settleStaged(true);
            return true;
        }
        // Tracks of imports under way are not stored yet, nor their playlist entries.
        std::set<std::string> pending;
        for (const auto& track : pendingImports_) {
            auto it = mediaItems_.find(track->fileHash());
            if (it != mediaItems_.end() && it->second == track) pending.insert(track->fileHash());
        }
        Value root = Value::dict();
        records.reserve(mediaItems_.size() - pending.size());
        for (auto& [hash, track] : mediaItems_)
            if (!pending.count(hash)) records.push_back(track);
        // The playlists' entries are held as their tracks here and written out of the lock as
        // the records are: "All Songs" of a large library names every track by its hash.
        lists.reserve(items_.size());
        for (const auto& p : items_) lists.push_back(p->storedForm(pending.empty() ? nullptr : &pending));
        root.set("items", Value::array());
        root.set("currPlistName", currentPlaylist_ ? currentPlaylist_->name() : std::string("All Songs"));
        // Keys of another version, as read.
        for (const auto& [key, value] : otherStoredFields_) root.set(key, value);
        sequence = ++saveSequence_;
        // This snapshot holds every change made before it: a requested save still waiting has
        // nothing more to write (a change after this point requests again once it has the lock).
        {
            std::lock_guard<std::mutex> saver(saverMutex_);
            if (saveRequested_) {
                saveRequested_ = false;
                saverIdle_.notify_all();
            }
        }
        snapshot = std::move(root);
    } catch (const std::exception& e) {
        QV_WARN("library not saved: %s", e.what());
        settleStaged(false);
        return false;
    }
    // The records are written out of the library's lock (each under its own): with many tracks
    // that took long enough to hold up the decks' loads and the screens waiting for them. A record
    // changed meanwhile counts after the count read above, so the next save writes it again.
    // Encoded outside the library's lock too: the snapshot is a copy. The encoding refers to the
    // snapshot, which is kept until it is written.
    std::unique_ptr<platform::plist::BinaryEncoding> encoding;
    try {
        std::string why;
        // Each record is handed to the writer entry by entry under its own lock, without being
        // made into a dictionary first: a large library's dictionaries, made and let go record by
        // record, took most of the save's time. The playlists likewise, their entries' hashes
        // read from their tracks as they are written.
        std::vector<platform::plist::RecordList> given;
        given.push_back({"items", lists.size(), [&](size_t i, platform::plist::RecordSink& sink) {
                             Playlist::writeRecord(lists[i], sink);
                         }});
        if (!records.empty()) {
            snapshot.set("mediaItems", Value::array());
            // Each record is read under its track's own lock: a large library's are given on
            // several threads at once.
            given.push_back({"mediaItems", records.size(),
                             [&](size_t i, platform::plist::RecordSink& sink) {
                                 // The tracks lie all over the heap: the next ones are fetched ahead.
                                 if (i + 8 < records.size()) __builtin_prefetch(records[i + 8].get());
                                 records[i]->writeRecord(sink);
                             },
                             true});
        }
        encoding = platform::plist::encodeBinary(snapshot, given, &why);
        lists.clear();
        records.clear();
        if (!encoding) QV_WARN("library not saved: %s", why.c_str());
    } catch (const std::exception& e) {
        QV_WARN("library not saved: %s", e.what());
        settleStaged(false);
        return false;
    }
    if (!encoding) {
        settleStaged(false);
        return false;
    }
    bool ok = writeSnapshot(path, *encoding, sequence, changes);
    encoding.reset();
    snapshot = Value();
    encoded = true;
    settleStaged(ok);
    return ok;
}

bool Playlists::writeSnapshot(const std::string& path, platform::plist::BinaryEncoding& encoding, uint64_t sequence,
                              uint64_t changes) {
    // Snapshots are numbered under the library's lock; the writer never puts an older one over a
    // newer one, so the file always ends with the latest state (which holds this one's records).
    // The save lock is only ever taken after the library's lock, never before it.
    std::lock_guard<std::mutex> saving(saveMutex_);
    if (sequence < writtenSequence_) return true;
    std::string error;
    bool ok = false;
    // A library the user keeps elsewhere behind a link at its name is saved there, beside itself,
    // and the link stays.
    std::string target;
    if (platform::documentsFolderGone()) {
        error = "the documents folder was removed while the application ran";  // not made anew for it
    } else if ((target = platform::files::writeTarget(path, &error)).empty()) {
        error = "it is a symbolic link that cannot be followed (" + error + ")";
    } else if (platform::files::isWriteProtected(target)) {
        error = "the file is read-only";
    } else {
        // The bytes go to the temporary file as they are made, through one small buffer (a large
        // library's whole file in memory cost a third of the save in first touches of fresh
        // pages), and are compared with the file's on the way: a file that holds them already is
        // left as it is (the exit's and the settings' saves when nothing changed).
        FileComparison old(target);
        bool unchanged = false;
        ok = platform::files::writeAtomicallyInPieces(
            target,
            [&](const platform::files::PieceSink& put) {
                bool writing = true;
                bool whole = encoding.writeTo([&](const void* bytes, size_t size) {
                    old.compare(bytes, size);
                    if (writing && !put(bytes, size)) writing = false;
                    // A write that failed ends it, unless the file may hold these bytes already.
                    return writing || old.stillSame();
                });
                unchanged = whole && old.same();
                // Nothing to put in place of a file that holds the bytes.
                return whole && writing && !unchanged;
            },
            0600, &error);
        if (unchanged) ok = true;
    }
    if (ok) {
        writtenSequence_ = sequence;
        saveFailureReported_ = false;
        if (auto identity = fileIdentity(path)) {
            std::lock_guard<std::mutex> stored(storedMutex_);
            stored_ = StoredFile{changes, path, *identity};
        }
    } else if (!saveFailureReported_) {
        // Once until a save succeeds again: a library that cannot be written says so once.
        saveFailureReported_ = true;
        std::string through = !target.empty() && target != path ? " (through its link, to " + target + ")" : "";
        QV_ERROR("the library cannot be saved to %s%s: %s", path.c_str(), through.c_str(), error.c_str());
    }
    return ok;
}

bool Playlists::fileHoldsLibraryAt(const std::string& path, uint64_t changes) {
    std::lock_guard<std::mutex> stored(storedMutex_);
    return stored_ && stored_->changeCount == changes && stored_->path == path && fileIdentity(path) == stored_->identity;
}

void Playlists::requestSave() {
    std::unique_lock<std::mutex> lock(saverMutex_);
    if (saverStop_) {
        // The library is going: its destructor's last save must not be missed.
        lock.unlock();
        save();
        return;
    }
    if (requestsHeld_ > 0) {
        requestHeldBack_ = true;
        return;
    }
    saveRequested_ = true;
    bool holdForFirstFrame = false;
    if (!saver_.joinable()) {
        // The first save of a window's start (the decks' start-up loads ask for one) waits for
        // the first frame, or a few seconds at most: serialising a large library beside the
        // frame's making delays the frame. Never skipped: the exit's flush and the library's end
        // write it all the same.
        holdForFirstFrame = platform::firstFramePending();
        saverHeldUntil_ = holdForFirstFrame ? std::chrono::steady_clock::now() + std::chrono::seconds(3)
                                            : std::chrono::steady_clock::time_point{};
        saver_ = std::thread([this] { saverLoop(); });
    }
    lock.unlock();
    saverWake_.notify_one();
    if (holdForFirstFrame) {
        std::weak_ptr<platform::Object> weak = weak_from_this();
        platform::whenFirstFrameShown([weak] {
            if (auto self = std::static_pointer_cast<Playlists>(weak.lock())) self->releaseSaverHold();
        });
    }
}

void Playlists::releaseSaverHold() {
    {
        std::lock_guard<std::mutex> lock(saverMutex_);
        saverHeldUntil_ = {};
    }
    saverWake_.notify_all();
}

void Playlists::saverLoop() {
    std::unique_lock<std::mutex> lock(saverMutex_);
    // Held (at a window's start) until released or the hold's end; a stop ends it at once.
    while (!saverStop_ && saverHeldUntil_ != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() < saverHeldUntil_) {
        auto until = saverHeldUntil_;
        saverWake_.wait_until(lock, until);
    }
    saverHeldUntil_ = {};
    for (;;) {
        saverWake_.wait(lock, [this] { return saverStop_ || saveRequested_; });
        if (saveRequested_) {
            saveRequested_ = false;
            saverBusy_ = true;
            lock.unlock();
            bool encoded = false;
            saveKeepingFreedMemory(encoded);
            lock.lock();
            saverBusy_ = false;
            ++requestedSavesWritten_;
            if (!saveRequested_) saverIdle_.notify_all();
            if (encoded) {
                // The save is written and said so first: the end of a run waits for it, and not
                // for the memory handed back after it.
                lock.unlock();
                returnFreedMemory();
                lock.lock();
            }
            continue;
        }
        if (saverStop_) break;
    }
    saverIdle_.notify_all();
}

void Playlists::flushRequestedSaves() {
    std::unique_lock<std::mutex> lock(saverMutex_);
    if (!saver_.joinable()) return;  // nothing was ever requested
    // An exit before the first frame: the held save is written now.
    if (saverHeldUntil_ != std::chrono::steady_clock::time_point{}) {
        saverHeldUntil_ = {};
        saverWake_.notify_all();
    }
    saverIdle_.wait(lock, [this] { return !saverBusy_ && !saveRequested_; });
}

uint64_t Playlists::requestedSavesWritten() const {
    std::lock_guard<std::mutex> lock(saverMutex_);
    return requestedSavesWritten_;
}
