/*
 * Turns a folder tree of audio files into a list of songs with lasting ids, ratings and play
 * counts. Song queries and edits take the mutex and run refreshLocked, which lists the folder and,
 * only when the listing differs from the last one, matches files to index entries, builds items
 * and saves the index if needed. While notifications are asked for, an inotify watch on the main
 * run loop triggers the same refresh, so watching merely shows changes sooner. Methods ending in
 * Locked expect the caller to hold the mutex.
 */
#include "platform/media/MediaLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <unordered_set>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/media/TagReader.h"

namespace platform::media {

namespace {

// The root has depth 0, so folders at depths 0 to 15 are read and deeper ones are left out. The
// folder watch stops at the same depth.
constexpr int kMaxDepth = 16;
constexpr size_t kMaxFiles = 200000;  // a folder larger than this is read only in part

std::string homeFolder() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

}  // namespace

bool MediaLibrary::isAudioFileExtension(const std::string& extension) {
    static const std::set<std::string> kTypes = {"mp3",  "m4a", "m4p", "m4b", "mp4",  "aac", "alac", "alc", "caf",
                                                 "aif",  "aiff", "aifc", "wav", "wave", "flac", "ogg", "oga", "opus"};
    return kTypes.count(platform::asciiLowercase(extension)) > 0;
}

MediaLibrary& MediaLibrary::defaultMediaLibrary() {
    // Never destroyed: its watch lives on the main run loop, which outlives static destruction.
    static MediaLibrary* library = new MediaLibrary;
    return *library;
}

// Tries the environment variable, then the XDG_MUSIC_DIR line of user-dirs.dirs, then Music in the
// home folder. The variable is taken as it stands, even when empty, which leaves the library
// without a folder.
std::string MediaLibrary::defaultMusicFolder() {
    if (const char* env = std::getenv("QUORVANE_MUSIC_FOLDER")) return env;
    std::string home = homeFolder();
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        config = x;
    else if (!home.empty())
        config = home + "/.config";
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_MUSIC_DIR=";
            if (line.compare(0, key.size(), key) != 0) continue;
            // With HOME=/home/u, the line XDG_MUSIC_DIR="$HOME/Tunes" loses its key, then its
            // quotes, and the five characters of $HOME are replaced, giving /home/u/Tunes. A value
            // that is still not absolute is passed over and the reading goes on.
            std::string v = line.substr(key.size());
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
            if (!v.empty() && v[0] == '/') return v;
        }
    }
    return home.empty() ? std::string() : home + "/Music";
}

MediaLibrary::MediaLibrary() {}

// The descriptor callback and the delayed check both capture this, so they must be gone before the
// object is.
MediaLibrary::~MediaLibrary() { stopWatching(); }

// Trailing slashes go because paths are built as root + "/" + relative path; a lone "/" stays. The
// next refresh reloads the index for the new folder. Entries are matched by relative path, so a
// copy of the folder with the same layout keeps its ids, ratings and plays.
void MediaLibrary::setMusicFolder(std::string path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    folder_ = std::move(path);
    folderSet_ = true;
    entries_.clear();
    lastListing_.clear();
    scanned_ = false;
    indexLoaded_ = false;
    markChangedLocked();
}

// Until a folder is set, the default is worked out anew at each call. A folder set to an empty
// path stays empty and does not fall back to the default.
std::string MediaLibrary::musicFolder() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return folderSet_ ? folder_ : defaultMusicFolder();
}

bool MediaLibrary::isConfigured() const {
    std::string f = musicFolder();
    return !f.empty() && files::isDirectory(f);
}

// An empty path brings back the default location. Clearing scanned_ forces the next refresh to
// rebuild from the new index even if no file has changed.
void MediaLibrary::setIndexPath(std::string path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    indexPath_ = std::move(path);
    entries_.clear();
    lastListing_.clear();
    scanned_ = false;
    indexLoaded_ = false;
}

// Takes the mutex again when loadIndexLocked or saveIndexLocked calls it with the lock held, so
// the mutex has to be recursive.
std::string MediaLibrary::indexPath() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return indexPath_.empty() ? paths::append(paths::documentsFolder(), kIndexFileName) : indexPath_;
}

// Walks the tree with its own stack of relative paths and depths, where "" is the root. The result
// is sorted by path because readdir gives no fixed order and refreshLocked compares two listings
// position by position.
std::vector<MediaLibrary::Stat> MediaLibrary::listFolderLocked() const {
    std::vector<Stat> out;
    std::string root = folderSet_ ? folder_ : defaultMusicFolder();
    if (root.empty()) return out;
    std::vector<std::pair<std::string, int>> pending{{"", 0}};
    // The limit is tested between folders: one that has been opened is read to its end, so the
    // result can exceed kMaxFiles.
    while (!pending.empty() && out.size() < kMaxFiles) {
        auto [rel, depth] = pending.back();
        pending.pop_back();
        std::string dirPath = rel.empty() ? root : root + "/" + rel;
        DIR* dir = opendir(dirPath.c_str());
        if (!dir) continue;
        while (dirent* de = readdir(dir)) {
            std::string name = de->d_name;
            // Besides hidden files this drops "." and "..", which would otherwise send the walk
            // round in circles.
            if (name.empty() || name[0] == '.') continue;
            std::string childRel = rel.empty() ? name : rel + "/" + name;
            std::string abs = root + "/" + childRel;
            struct stat ls {};
            // lstat describes a link itself, not its target, so a link to a folder is not taken
            // for a folder below. A file that vanished since readdir fails here and is skipped.
            if (lstat(abs.c_str(), &ls) != 0) continue;
            if (S_ISDIR(ls.st_mode)) {
                if (depth + 1 < kMaxDepth) pending.push_back({childRel, depth + 1});
                continue;
            }
            if (!isAudioFileExtension(lowerExtension(name))) continue;
            Stat s;
            s.relPath = childRel;
            struct stat st {};
            if (S_ISLNK(ls.st_mode)) {
                if (stat(abs.c_str(), &st) != 0) {
                    // A link whose file is gone: listed, but without a readable file.
                    s.readable = false;
                    // Without a target, the link's own inode and time stand in, so replacing the
                    // broken link still shows as a change.
                    s.inode = uint64_t(ls.st_ino);
                    s.changeNs = int64_t(ls.st_mtim.tv_sec) * 1000000000 + ls.st_mtim.tv_nsec;
                    out.push_back(s);
                    continue;
                }
                if (!S_ISREG(st.st_mode)) continue;  // linked folders are not followed
            } else if (S_ISREG(ls.st_mode)) {
                st = ls;
            } else {
                continue;
            }
            s.size = uint64_t(st.st_size);
            s.inode = uint64_t(st.st_ino);
            // Nanoseconds in one integer: a modification time of 2 s and 500 ns becomes
            // 2000000500.
            s.changeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            s.readable = access(abs.c_str(), R_OK) == 0;
            out.push_back(s);
        }
        closedir(dir);
    }
    std::sort(out.begin(), out.end(), [](const Stat& a, const Stat& b) { return a.relPath < b.relPath; });
    return out;
}

// Returns false, with nothing touched, when the listing equals the last one. Otherwise it rebuilds
// entries_ in listing order, carrying over id, rating and plays for files it recognises, and
// returns true. Files without an entry are new or renamed; entries without a file are dropped.
bool MediaLibrary::refreshLocked() {
    std::vector<Stat> listing = listFolderLocked();
    auto same = [](const Stat& a, const Stat& b) {
        return a.relPath == b.relPath && a.size == b.size && a.inode == b.inode && a.changeNs == b.changeNs &&
               a.readable == b.readable;
    };
    // scanned_ lets the first pass through even for an empty folder, so that entries of the stored
    // index are still checked against the disk.
    if (scanned_ && listing.size() == lastListing_.size() &&
        std::equal(listing.begin(), listing.end(), lastListing_.begin(), same))
        return false;
    // Loading replaces entries_, so it must happen before the positions below are taken.
    if (!indexLoaded_) loadIndexLocked();
    bool wasScanned = scanned_;

    std::unordered_map<std::string, size_t> byPath;
    // These positions stay valid because entries_ is left alone until next is complete.
    for (size_t i = 0; i < entries_.size(); ++i) byPath[entries_[i].relPath] = i;
    std::unordered_set<std::string> listed;
    for (const auto& s : listing) listed.insert(s.relPath);
    std::unordered_set<size_t> taken;
    std::vector<Entry> next;
    next.reserve(listing.size());
    bool indexChanged = false;
    for (const auto& s : listing) {
        Entry e;
        auto it = byPath.find(s.relPath);
        if (it != byPath.end()) {
            e = entries_[it->second];
            taken.insert(it->second);
        } else {
            // A file that is new here: when a vanished entry had the same file (inode and size),
            // the file was renamed or moved and keeps its id, rating and plays.
            bool found = false;
            // An inode of 0 identifies no file, so such a file is not searched for and gets a new
            // id.
            for (size_t i = 0; i < entries_.size() && s.inode != 0; ++i) {
                // An entry already matched, or whose path is still on disk, cannot be the source
                // of a rename. A hard link b.mp3 added beside a listed a.mp3 thus gets its own id
                // although inode and size agree.
                if (taken.count(i) || listed.count(entries_[i].relPath)) continue;
                if (entries_[i].inode == s.inode && entries_[i].size == s.size) {
                    e = entries_[i];
                    taken.insert(i);
                    found = true;
                    break;
                }
            }
            if (!found) e.persistentID = newPersistentIDLocked();
            e.relPath = s.relPath;
            // The old item carries the former path and asset URL, so it has to be built again.
            e.item.reset();
            indexChanged = true;
        }
        // New contents mean the tags must be read again, while id, rating and plays stay with the
        // entry.
        if (e.size != s.size || e.inode != s.inode || e.changeNs != s.changeNs) {
            e.size = s.size;
            e.inode = s.inode;
            e.changeNs = s.changeNs;
            e.item.reset();
            indexChanged = true;
        }
        // Access rights can change without touching size, inode or modification time. The item is
        // then rebuilt so that its asset URL appears or disappears with them; an m4p file has none
        // either way.
        if (e.item && e.item->hasAssetURL() != (s.readable && lowerExtension(s.relPath) != "m4p")) e.item.reset();
        e.present = true;
        next.push_back(std::move(e));
    }
    // Catches pure removals. With one file deleted and another added the counts agree, but the
    // added file has already set the flag.
    if (next.size() != entries_.size()) indexChanged = true;
    std::string root = folderSet_ ? folder_ : defaultMusicFolder();
    // The loop above pushed one entry per listed file, so next[i] and listing[i] describe the same
    // song.
    for (size_t i = 0; i < next.size(); ++i) {
        if (!next[i].item) {
            Entry& e = next[i];
            Stat st = listing[i];
            MediaItemProperties p;
            std::string abs = root + "/" + e.relPath;
            p.persistentID = e.persistentID;
            p.filePath = abs;
            // Protected or unreadable songs stay in the list but get no asset URL. The tags of a
            // readable m4p are still read.
            bool prot = !st.readable || lowerExtension(e.relPath) == "m4p";
            if (st.readable) {
                FileTags t = readFileTags(abs);
                p.title = t.title;
                p.artist = t.artist;
                p.albumTitle = t.albumTitle;
                p.genre = t.genre;
                p.playbackDurationSec = t.durationSec;
                p.beatsPerMinute = t.beatsPerMinute;
                p.hasArtwork = t.hasArtwork;
            }
            // An untagged "Live/Song.mp3" is shown as "Song".
            if (p.title.empty()) p.title = paths::deletingExtension(paths::lastComponent(e.relPath));
            p.assetURL = prot ? std::string() : fileURLForPath(abs);
            p.rating = e.rating;
            p.playCount = e.playCount;
            p.lastPlayedDate = e.lastPlayed;
            e.item = std::make_shared<MediaLibraryItem>(std::move(p));
        }
    }
    entries_ = std::move(next);
    lastListing_ = std::move(listing);
    scanned_ = true;
    // A change in readability alone needs no save, since the index does not store it.
    if (indexChanged) saveIndexLocked();
    markChangedLocked();
    // The first scan after a start or a change of folder or index is not announced; observers hear
    // of later differences.
    if (wasScanned) postChange();
    return true;
}

void MediaLibrary::loadIndexLocked() {
    // Set before anything can fail, so a missing or damaged index is not tried again at each
    // refresh; the library then starts with no entries.
    indexLoaded_ = true;
    entries_.clear();
    std::string path = indexPath();
    if (!files::exists(path)) return;
    std::string error;
    auto v = plist::readFile(path, &error);
    const Value* items = v ? v->get("items") : nullptr;
    if (!items || !items->isArray()) {
        // Kept aside so that the ids of a damaged index are not silently lost; an index kept aside
        // before is never written over.
        std::string aside = files::moveAside(path);
        QV_WARN("music library index %s cannot be read (%s); kept as %s", path.c_str(), error.c_str(),
                aside.empty() ? "nothing (it cannot be moved aside)" : paths::lastComponent(aside).c_str());
        return;
    }
    std::unordered_set<uint64_t> ids;
    std::unordered_set<std::string> relPaths;
    for (size_t i = 0; i < items->size(); ++i) {
        const Value& d = (*items)[i];
        const Value* rel = d.get("path");
        const Value* id = d.get("persistentID");
        // A damaged row is skipped on its own and the rest of the index is kept.
        if (!rel || !rel->asString() || !id || !id->asInt() || *id->asInt() <= 0) continue;
        uint64_t pid = uint64_t(*id->asInt());
        // The first of two rows with the same id or path wins: lookups by id stop at the first
        // match, and refreshLocked maps each path to one entry.
        if (ids.count(pid) || relPaths.count(*rel->asString())) continue;
        Entry e;
        e.persistentID = pid;
        e.relPath = *rel->asString();
        if (auto* x = d.get("size")) e.size = uint64_t(x->intOr(0));
        if (auto* x = d.get("inode")) e.inode = uint64_t(x->intOr(0));
        if (auto* x = d.get("changeNs")) e.changeNs = x->intOr(0);
        // Clamped before narrowing: 9 becomes 5 and -1 becomes 0, where a bare cast would turn -1
        // into 4294967295.
        if (auto* x = d.get("rating")) e.rating = uint32_t(std::clamp<int64_t>(x->intOr(0), 0, 5));
        if (auto* x = d.get("playCount")) e.playCount = uint32_t(std::clamp<int64_t>(x->intOr(0), 0, UINT32_MAX));
        if (auto* x = d.get("lastPlayed")) e.lastPlayed = x->asDate();
        ids.insert(pid);
        relPaths.insert(e.relPath);
        entries_.push_back(std::move(e));
    }
}

// Writes the whole index anew from entries_. On failure it returns false and the entries in memory
// keep their changes, to be written with the next save.
bool MediaLibrary::saveIndexLocked() {
    Value root = Value::dict();
    root.set("version", 1);
    Value arr = Value::array();
    for (const auto& e : entries_) {
        Value d = Value::dict();
        d.set("path", e.relPath);
        d.set("persistentID", int64_t(e.persistentID));
        d.set("size", int64_t(e.size));
        d.set("inode", int64_t(e.inode));
        d.set("changeNs", e.changeNs);
        d.set("rating", int64_t(e.rating));
        d.set("playCount", int64_t(e.playCount));
        if (e.lastPlayed) d.set("lastPlayed", *e.lastPlayed);
        arr.push(std::move(d));
    }
    root.set("items", std::move(arr));
    std::string path = indexPath();
    // The modes 0700 here and 0600 for the file keep the index to its owner.
    files::createDirectory(paths::deletingLastComponent(path), true, 0700);
    std::string error;
    if (!plist::writeBinaryFile(path, root, 0600, &error)) {
        QV_WARN("music library index %s not written: %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Draws again while the number is 0, which loadIndexLocked would reject, or belongs to an entry in
// entries_.
uint64_t MediaLibrary::newPersistentIDLocked() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        // 63 bits: the id travels as a property-list integer, which is signed.
        uint64_t id = rng() & 0x7FFFFFFFFFFFFFFFull;
        if (id == 0) continue;
        bool used = false;
        for (const auto& e : entries_)
            if (e.persistentID == id) used = true;
        if (!used) return id;
    }
}

// Callers can compare the generation with one they kept to learn whether their list is out of
// date.
void MediaLibrary::markChangedLocked() {
    ++generation_;
    lastModified_ = Date::now();
}

void MediaLibrary::postChange() {
    if (notifyCount_.load() > 0) postOnMainThread(Notification{kDidChangeNotification, nullptr, std::nullopt});
}

std::vector<MediaLibraryItemPtr> MediaLibrary::items(uint64_t* generationOut) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    refreshLocked();
    // Read under the same lock as the list, so the two belong together; a separate call to
    // generation could refresh in between.
    if (generationOut) *generationOut = generation_;
    std::vector<MediaLibraryItemPtr> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.item);
    return out;
}

MediaLibraryItemPtr MediaLibrary::itemForPersistentID(uint64_t persistentID) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    refreshLocked();
    for (const auto& e : entries_)
        if (e.persistentID == persistentID) return e.item;
    return nullptr;
}

uint64_t MediaLibrary::generation() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    refreshLocked();
    return generation_;
}

Date MediaLibrary::lastModifiedDate() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    refreshLocked();
    return lastModified_;
}

bool MediaLibrary::setRating(uint64_t persistentID, uint32_t rating) {
    // The entry is what the index saves and the properties are what the new item shows, so both
    // get the value. A rating above 5 is stored as 5.
    return updateEntry(persistentID, [rating](Entry& e, MediaItemProperties& p) {
        e.rating = std::min<uint32_t>(rating, 5);
        p.rating = e.rating;
    });
}

bool MediaLibrary::notePlayed(uint64_t persistentID, Date when) {
    return updateEntry(persistentID, [when](Entry& e, MediaItemProperties& p) {
        // Stops at the highest value instead of wrapping round to 0.
        if (e.playCount < UINT32_MAX) ++e.playCount;
        e.lastPlayed = when;
        p.playCount = e.playCount;
        p.lastPlayedDate = when;
    });
}

// Changes one song's index entry, gives it a new item with the changed properties (items are
// immutable once handed out), saves the index and tells observers. NO for an unknown id or a
// failed save.
bool MediaLibrary::updateEntry(uint64_t persistentID, const std::function<void(Entry&, MediaItemProperties&)>& change) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    refreshLocked();
    for (auto& e : entries_) {
        if (e.persistentID != persistentID) continue;
        // A refresh leaves an item in each entry, so this pointer is set. Starting from its
        // properties keeps the tags without reading the file again.
        MediaItemProperties p = e.item->properties();
        change(e, p);
        e.item = std::make_shared<MediaLibraryItem>(std::move(p));
        markChangedLocked();
        bool saved = saveIndexLocked();
        postChange();
        return saved;
    }
    return false;
}

bool MediaLibrary::checkForChanges() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return refreshLocked();
}

// Calls are counted: the first begin starts the watch and the matching last end stops it.
void MediaLibrary::beginGeneratingLibraryChangeNotifications() {
    if (notifyCount_.fetch_add(1) == 0) startWatching();
}

void MediaLibrary::endGeneratingLibraryChangeNotifications() {
    // An end without a begin is ignored, so the count does not go below zero.
    if (notifyCount_.load() <= 0) return;
    if (notifyCount_.fetch_sub(1) == 1) stopWatching();
}

void MediaLibrary::startWatching() {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        QV_WARN("music library: no folder watch (%d); changes are seen at the next query", errno);
        return;
    }
    std::string root = musicFolder();
    // Watch the folder and its subfolders (inotify is not recursive).
    std::vector<std::pair<std::string, int>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [dir, depth] = pending.back();
        pending.pop_back();
        // IN_CLOSE_WRITE reports a file when its writer closes it rather than at each write;
        // IN_ATTRIB brings changes of access rights.
        int wd = inotify_add_watch(inotifyFd_, dir.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                       IN_DELETE_SELF | IN_MOVE_SELF);
        // A folder that cannot be watched is left out with everything below it; changes there show
        // at the next query.
        if (wd < 0) continue;
        watches_[wd] = dir;
        if (depth + 1 >= kMaxDepth) continue;
        // Listed after the watch is set, so a subfolder made in between still raises an event.
        if (auto names = files::list(dir))
            for (const auto& n : *names)
                if (!n.empty() && n[0] != '.') {
                    std::string child = dir + "/" + n;
                    struct stat ls {};
                    if (lstat(child.c_str(), &ls) == 0 && S_ISDIR(ls.st_mode)) pending.push_back({child, depth + 1});
                }
    }
    fdSource_ = RunLoop::main().addFdSource(inotifyFd_, [this] { onWatchReadable(); });
}

// May be called when nothing is watched, as the zero source and negative descriptor are tested.
// The source leaves the run loop before the descriptor is closed, since its number could be reused
// at once. A pending delayed check is dropped too.
void MediaLibrary::stopWatching() {
    if (fdSource_) RunLoop::main().removeFdSource(fdSource_);
    fdSource_ = 0;
    if (inotifyFd_ >= 0) close(inotifyFd_);
    inotifyFd_ = -1;
    watches_.clear();
    RunLoop::main().cancelPerforms(this);
}

void MediaLibrary::onWatchReadable() {
    alignas(inotify_event) char buf[8192];
    bool newFolder = false;
    for (;;) {
        ssize_t n = read(inotifyFd_, buf, sizeof buf);
        // The descriptor does not block, so a failed read means that no more events are waiting.
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) newFolder = true;
            // Events vary in length: the 16-byte header is followed by ev->len bytes of padded
            // name, so a len of 16 moves on by 32.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    // Several events come for one copy; wait for them to settle, then read the folder once.
    RunLoop::main().cancelPerforms(this);
    RunLoop::main().performAfter(0.25, this, [this, newFolder] {
        if (newFolder && notifyCount_.load() > 0) {
            stopWatching();
            startWatching();
        }
        // Events that leave the listing as it was, such as a new text file, end here without a
        // notification.
        checkForChanges();
    });
}

}  // namespace platform::media
