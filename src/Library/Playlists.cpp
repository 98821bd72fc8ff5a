#include "Library/Playlists.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "Library/AllTracks.h"
#include "Library/DefaultPlaylist.h"
#include "Library/LibraryText.h"
#include "Library/MixRecordingsLeft.h"
#include "Library/PartyPlaylist.h"
#include "Library/ShareMusicServerInfo.h"
#include "Library/TrackFileNames.h"
#include "Library/TurntableLabelImages.h"
#include "Library/iPodTrackSelectionPlaylist.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/DocumentsFolder.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StoredKeys.h"
#include "platform/foundation/Strings.h"
#include "platform/media/MediaLibrary.h"

using platform::Value;

namespace {

constexpr const char* kImportedAudioAvailable = "ImportedAudioAvailable";
constexpr const char* kImportDone = "iPodProcessingImportDone";

std::mutex gAppMutex;
PlaylistsPtr gAppPlaylists;
std::function<std::vector<MediaItemPtr>()> gFormerPlaylist;

std::string countText(size_t n, const char* none, const char* one, const char* many) {
    if (n == 0) return none;
    if (n == 1) return one;
    return std::to_string(n) + " " + many;
}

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

// What tells one file at a path from another, or from itself changed: a file replaced, written
// again or touched differs in one of these. Of the file the name stands for, through any link at
// it (where the library is saved).
std::optional<Playlists::FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Playlists::FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                                   int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
                                   int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)};
}


// Why the tracks folder cannot be listed as a whole ("is missing", "is not a folder", "cannot be
// read: ..."); "" when it can. A folder that is away (an unmounted disk, a sync tool, a user
// tidying up) lists no audio, which says nothing about the tracks' audio.
std::string tracksFolderTrouble(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? "is missing" : std::string("cannot be reached: ") + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::string("cannot be read: ") + std::strerror(errno);
    ::closedir(d);
    return "";
}

// "track 12 (\"Title\")": where a problem of a record lies, for the library's messages.
std::string trackWhere(size_t i, const std::string* title) {
    std::string where = "track " + std::to_string(i);
    if (title) where += " (\"" + *title + "\")";
    return where;
}

std::string trackWhere(const Value& d, size_t i) {
    const Value* t = d.get("title");
    return trackWhere(i, t ? t->asString() : nullptr);
}

// A record read from the file, with what is wrong with it; no record when it is dropped or left out.
struct Made {
    MediaItemPtr track;
    std::vector<std::string> problems;
    std::string hash, audioName;  // the record's, as made
    bool dictionary = false;      // the record was a dictionary
    uint32_t held = 0;            // its keys (MediaItem::heldKeys)
    // Fields read from keys a damaged byte renamed: (the field's key, the key read).
    std::vector<std::pair<std::string, std::string>> renamed;
};

// A record's fields as read entry by entry from the file (or from its dictionary): what makeTrack
// asks. Fields under keys a damaged byte renamed are taken first.
struct FieldsRecord {
    MediaItem::RecordFields& fields;
    std::string where(size_t i) const { return trackWhere(i, fields.title()); }
    std::vector<std::string> problems() const { return MediaItem::recordProblems(fields); }
    uint32_t held() const { return MediaItem::heldKeys(fields); }
    MediaItemPtr make() const { return MediaItem::fromRecord(fields, MediaItem::LabelPreload::None); }
};

// Touches nothing but the new record (and the label images' shared caches, under their locks), so
// records can be made on several threads at once.
Made makeTrackOf(const FieldsRecord& record, size_t i) {
    Made out;
    out.dictionary = true;
    out.renamed = record.fields.takeRenamed();
    out.held = record.held();
    try {
        // A record that cannot name its audio keeps its title, tempo, cue points and play count:
        // it stays in the library as a track without audio (reported with the others at start-up),
        // and its files, whatever they are called, stay where they are.
        static const char* kKept = "; the track is kept";
        for (const std::string& p : record.problems()) {
            bool identity = p.rfind("\"fileHash\"", 0) == 0;
            bool naming = p.rfind("\"fileName\"", 0) == 0 || p.rfind("\"fileSuffix\"", 0) == 0;
            out.problems.push_back(record.where(i) + ": " + p +
                                   (identity ? "; the track gets a new identity" : naming ? kKept : "; it is dropped"));
        }
        MediaItemPtr track;
        try {
            // The labels' files are prepared once the tracks folder is listed (prepareLabels);
            // the records read last get theirs in memory afterwards.
            track = record.make();
        } catch (const std::exception& e) {
            out.problems.push_back(record.where(i) + " is dropped: " + e.what());
        }
        if (!track) return out;
        out.hash = track->fileHash();
        out.audioName = track->audioFileName();
        out.track = std::move(track);
    } catch (const std::exception& e) {
        out.track.reset();
        out.problems.push_back("track " + std::to_string(i) + " is dropped: " + e.what());
    }
    return out;
}

Made makeTrack(const Value& d, size_t i) {
    if (!d.isDict()) {
        // A bad record is skipped, not the library.
        Made out;
        out.problems.push_back("track " + std::to_string(i) + " is " + d.kindName() + ", not a dictionary; it is dropped");
        return out;
    }
    MediaItem::RecordFields fields;
    for (const auto& [key, value] : *d.asDict()) fields.take(key, Value(value));
    return makeTrackOf(FieldsRecord{fields}, i);
}

// The label files of record i, made by makeTrack (which leaves them for later, so that records are
// made while the tracks folder is still being listed). Files that cannot be made are drawn again
// when the track is shown: the record is not lost for them.
void prepareLabels(MediaItem* track, size_t i, const MediaItem::LabelSizes& sizes) {
    if (!track) return;
    try {
        track->prepareCachedTrackImageFiles(sizes);
    } catch (const std::exception& e) {
        QV_WARN("library: the label images of track %zu cannot be made beforehand: %s", i, e.what());
    }
}

// A kept record in the order by hash: its place in made, and its hash's first eight bytes taken as
// a number in the texts' order. Neighbours whose first bytes differ differ without their hashes
// being fetched from the records (each a miss of the cache in a large library).
struct ByHash {
    uint64_t prefix;
    size_t index;
};

// The kept records (indices into made) ordered by hash, the file's order among equal hashes: by
// their first eight bytes, comparing whole hashes only where those are equal (comparing them
// through the records for every step of a large library's sort was a good part of its start).
std::vector<ByHash> sortedByHash(const platform::ParallelArray<Made>& made, const std::vector<size_t>& kept) {
    std::vector<ByHash> keys(kept.size());
    platform::forEachInParallel(kept.size(), [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const std::string& h = made[kept[k]].hash;
            uint64_t prefix = 0;
            for (size_t b = 0; b < 8; ++b)
                prefix = prefix << 8 | (b < h.size() ? static_cast<unsigned char>(h[b]) : 0u);
            keys[k] = ByHash{prefix, kept[k]};
        }
    });
    platform::sortInParallel(keys, [&made](const ByHash& a, const ByHash& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        int c = made[a.index].hash.compare(made[b.index].hash);
        return c < 0 || (c == 0 && a.index < b.index);
    });
    return keys;
}

// Joins a helper thread of a step however the step ends (a throw included), before what the thread
// works on goes.
struct JoinAtEnd {
    std::thread& t;
    ~JoinAtEnd() {
        if (t.joinable()) t.join();
    }
};

// Names looked up by a piece of a longer text without copying it.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// Names in order, looked up by a piece of a longer text as NameSet is.
struct SortedNames {
    std::vector<std::string> names;  // sorted
    size_t count(std::string_view name) const {
        auto at = std::lower_bound(names.begin(), names.end(), name,
                                   [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
        return at != names.end() && std::string_view(*at) == name ? 1 : 0;
    }
};

// Hands the memory a large library's load or save has just let go back to the system: freed by
// several threads, it would otherwise stay with each thread's part of the heap, and the process
// would keep the peak of every load and save.
void returnFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// A library file of at least this size (some ten thousand tracks) has the heaps of its load
// readied beforehand, each for at most kHeapReadiedBytes.
constexpr uint64_t kHeapsReadiedFromBytes = uint64_t(4) << 20;
constexpr size_t kHeapReadiedBytes = size_t(32) << 20;

// The records of "mediaItems": when the file left them undecoded, each is decoded when asked for
// and held only while its track is made (a large library's records as values took hundreds of
// megabytes besides the tracks made from them); otherwise they are the list read. Any thread.
class TrackRecords {
public:
    TrackRecords(const Value& list, const platform::plist::PartialRead* file)
        : list_(list), file_(file && file->isDeferred(kKey) ? file : nullptr) {}
    size_t size() const { return file_ ? file_->deferredSize(kKey) : list_.size(); }
    // Record i (null when it cannot be decoded).
    struct Record {
        Value owned;
        const Value* inList;  // the list's own element; else owned
        const Value& operator*() const { return inList ? *inList : owned; }
    };
    Record at(size_t i) const {
        if (!file_) return Record{Value(), &list_[i]};
        std::string why;
        return Record{file_->deferredElement(kKey, i, &why).value_or(Value()), nullptr};
    }
    // Record i made into its track: read from the file entry by entry when the file left it
    // undecoded (its dictionary was a good part of a large library's start), else from the list.
    Made make(size_t i) const {
        if (!file_) return makeTrack(list_[i], i);
        MediaItem::RecordFields fields;
        Value other;
        std::string why;
        auto read = file_->deferredEntries(
            kKey, i, [&fields](std::string_view key, Value&& value) { fields.take(key, std::move(value)); }, &other, &why);
        if (read == platform::plist::PartialRead::Read::Entries) return makeTrackOf(FieldsRecord{fields}, i);
        if (read == platform::plist::PartialRead::Read::Failed) {
            // Damage inside one record (a reference past the file's objects, a record nested in
            // itself, a key that is no text, a date or number of no size): that record is left
            // out, said, and the rest of the library is read.
            Made out;
            out.problems.push_back("track " + std::to_string(i) + " cannot be read (" + why + "); it is left out");
            return out;
        }
        return makeTrack(other, i);
    }
    static constexpr const char* kKey = "mediaItems";

private:
    const Value& list_;
    const platform::plist::PartialRead* file_;
};

// "\"a\", \"b\"": names for a message.
std::string quotedList(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
    return out;
}

// The keys that every record holds which no record made holds (each renamed by damage where the
// file keeps it once for all records), said in problems.
std::vector<std::string> keysNoRecordHolds(const platform::ParallelArray<Made>& made, std::vector<std::string>& problems) {
    uint32_t inAny = 0;  // the keys some record holds
    size_t records = 0;
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i].dictionary) {
            inAny |= made[i].held;
            ++records;
        }
    std::vector<std::string> missing = records ? MediaItem::keysEveryRecordHoldsMissingFrom(inAny) : std::vector<std::string>();
    if (missing.empty()) return missing;
    // What the keys became, as far as the records tell: keys this version does not know.
    std::set<std::string> others;
    for (size_t i = 0; i < made.size() && others.size() < 8; ++i)
        if (made[i].track)
            for (const auto& [key, value] : made[i].track->otherStoredFields()) others.insert(key);
    std::string line = "no track holds " + quotedList(missing) + ", which every track holds (a damaged byte " +
                       "renames a key for every track); the tracks are read without " +
                       (missing.size() == 1 ? "it" : "them");
    if (!others.empty())
        line += ", and the keys this version does not know (" +
                quotedList(std::vector<std::string>(others.begin(), others.end())) + ") are kept as read";
    problems.push_back(std::move(line));
    return missing;
}

// The fields read from keys a damaged byte renamed, said once for each key and what it became
// (the file keeps a key once for all records: one byte renames it for each record holding it).
void noteRenamedFields(const platform::ParallelArray<Made>& made, std::vector<std::string>& problems) {
    struct Seen {
        size_t count = 0, first = 0;
    };
    std::map<std::pair<std::string, std::string>, Seen> renames;
    for (size_t i = 0; i < made.size(); ++i)
        for (const auto& rename : made[i].renamed) {
            Seen& seen = renames[rename];
            if (seen.count++ == 0) seen.first = i;
        }
    for (const auto& [rename, seen] : renames) {
        const auto& [key, from] = rename;
        std::string where;
        if (seen.count > 1) {
            where = "\"" + key + "\" is missing from " + std::to_string(seen.count) + " tracks";
        } else {
            std::optional<std::string> title;
            if (made[seen.first].track) title = made[seen.first].track->title();
            where = trackWhere(seen.first, title ? &*title : nullptr) + ": \"" + key + "\" is missing";
        }
        problems.push_back(where + "; the entry under \"" + platform::escapeControlCharacters(from) +
                           "\", a damaged form of it, is read in its place");
    }
}

// The hashes that the stored "WiFi Party" playlist lists (of the file's list of playlists).
std::set<std::string> partyPlaylistEntries(const Value* playlists) {
    std::set<std::string> hashes;
    if (!playlists || !playlists->isArray()) return hashes;
    for (size_t i = 0; i < playlists->size(); ++i) {
        const Value& p = (*playlists)[i];
        const Value* name = p.get("name");
        const Value* entries = p.get("items");
        if (!name || !name->asString() || *name->asString() != PartyPlaylist::defaultName() || !entries ||
            !entries->isArray())
            continue;
        for (size_t e = 0; e < entries->size(); ++e)
            if (const std::string* hash = (*entries)[e].asString()) hashes.insert(*hash);
    }
    return hashes;
}

// The newest copy of the library at path kept aside (".corrupt", ".corrupt.2" ...) when no record of
// it holds exactly these keys either: the damage that lost them was kept then. "" otherwise.
std::string copyAsideLackingTheSameKeys(const std::string& path, const std::vector<std::string>& keys) {
    // The last of the names files::keepCopyAside takes in turn that is there.
    std::string newest;
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) break;
        newest = candidate;
    }
    if (newest.empty()) return "";
    std::optional<Value> copy = platform::plist::readFile(newest);
    const Value* records = copy ? copy->get("mediaItems") : nullptr;
    if (!records || !records->asArray()) return "";
    uint32_t inAny = 0;  // the keys some record holds
    size_t count = 0;
    for (const Value& record : *records->asArray())
        if (record.isDict()) {
            inAny |= MediaItem::heldKeys(record);
            ++count;
        }
    return count && MediaItem::keysEveryRecordHoldsMissingFrom(inAny) == keys ? newest : std::string();
}

// A file named as an import names a track's files: a UUID ("8-4-4-4-12" hex digits)
// and a suffix. Names that people give may well be a byte apart from one another; these are not.
bool namedAsImported(std::string_view name) {
    if (name.size() < 38 || name[36] != '.') return false;
    for (size_t i = 0; i < 36; ++i) {
        char c = name[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The keys of the library file's top dictionary.
constexpr std::string_view kTopKeys[] = {"currPlistName", "items", "mediaItems"};

template <class T>
void eraseValue(std::vector<T>& v, const T& x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

// --- Making, publishing, hooks ----------------------------------------------------------------------

PlaylistsPtr Playlists::init() {
    PlaylistsPtr p(new Playlists);
    p->items_.reserve(2);
    p->userCreatedItems_.reserve(1);
    return p;
}

Playlists::~Playlists() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::NotificationCenter::defaultCenter().removeObserver(&importsAgainObserver_);
    // A requested save is written before the library goes.
    std::thread saver;
    {
        std::lock_guard<std::mutex> lock(saverMutex_);
        saverStop_ = true;
        saver = std::move(saver_);
    }
    saverWake_.notify_all();
    if (saver.joinable()) saver.join();
}

PlaylistsPtr Playlists::appPlaylists() {
    std::lock_guard<std::mutex> lock(gAppMutex);
    return gAppPlaylists;
}

void Playlists::setAppPlaylists(PlaylistsPtr playlists) {
    PlaylistsPtr former;
    {
        std::lock_guard<std::mutex> lock(gAppMutex);
        former = std::move(gAppPlaylists);
        gAppPlaylists = std::move(playlists);
    }
    // Released outside the lock: a library that goes takes the library's lock (its playlists)
    // and waits for its save thread, and createDefaultPlaylists takes gAppMutex under that lock.
}

void Playlists::setFormerPlaylistSource(std::function<std::vector<MediaItemPtr>()> source) {
    std::lock_guard<std::mutex> lock(gAppMutex);
    gFormerPlaylist = std::move(source);
}

void Playlists::installInUserData() {
    UserDataLibraryHooks hooks = UserData::libraryHooks();
    hooks.makeAndLoadLibrary = [] {
        PlaylistsPtr library = Playlists::init();
        library->keepTracksListingForCleanUp_ = true;
        // Files this run writes from here on (a save's temporary file, an import or a party
        // install starting beside the window's start) are newer than this and are never taken for
        // what an earlier run left.
        struct timespec loadStarted {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &loadStarted);
        library->load();
        // The clean-up of a large tracks folder takes a noticeable part of a second: a window's
        // first frame does not wait for it. It runs on the main thread once the frame is shown (at
        // once without a window, or without a host), from the folder as the load listed it.
        auto listed = std::exchange(library->tracksListedAtLoad_, std::nullopt);
        if (platform::firstFramePending()) {
            platform::whenFirstFrameShown([library, listed = std::move(listed), loadStarted]() mutable {
                library->cleanUpAfterInterruptedImports(std::move(listed), &loadStarted);
            });
        } else {
            library->cleanUpAfterInterruptedImports(std::move(listed));
        }
        // Uploads and unpacked packages of runs that ended without tidying up (killed ones).
        if (size_t n = Utils::removeTempFoldersOfEndedProcesses())
            QV_LOG("removed the temporary folder%s of %zu ended run%s", n == 1 ? "" : "s", n, n == 1 ? "" : "s");
        // And their mix recordings, left without their last header.
        repairMixRecordingsLeftByEndedRuns();
        Playlists::setAppPlaylists(library);
        return library;
    };
    // Written at once: after this save the file holds at least this state, whatever the save
    // thread is still writing (it never puts an older snapshot over a newer one).
    hooks.saveLibrary = [](Playlists& library) { library.save(); };
    hooks.requestLibrarySave = nullptr;  // at once, until leaveSettingsSavesToTheSaveThread()
    hooks.gotAnyMusic = [](Playlists& library) { return library.trackCount() > 0; };
    hooks.deleteAllMediaItems = [](Playlists& library) { library.deleteAllMediaItems(); };
    if (!hooks.mediaItemFromDict) hooks.mediaItemFromDict = [](const Value& d) { return MediaItem::fromDict(d); };
    if (!hooks.tracksFolder) hooks.tracksFolder = [] { return MediaItem::documentsPath(); };
    // While the library's tracks lie in it, a tracks folder that is away is not made anew.
    MediaItem::setTracksFolderInUse([] {
        PlaylistsPtr library = Playlists::appPlaylists();
        return library && library->holdsTracksInTracksFolder();
    });
    UserData::setLibraryHooks(std::move(hooks));
}

void Playlists::leaveSettingsSavesToTheSaveThread() {
    UserDataLibraryHooks hooks = UserData::libraryHooks();
    // A settings save (a screen shown, a switch turned) then never waits for the library's
    // serialisation and write, which with a large library takes seconds.
    hooks.requestLibrarySave = [](Playlists& library) { library.requestSave(); };
    // The save at the end (the only one left to saveLibrary now) first waits for a save the save
    // thread is making: a second encoding of a large library beside it doubled the end's time and
    // memory. What changed after that save's snapshot is written here, as before.
    hooks.saveLibrary = [](Playlists& library) {
        library.flushRequestedSaves();
        library.save();
    };
    UserData::setLibraryHooks(std::move(hooks));
}

// --- File -------------------------------------------------------------------------------------------

std::string Playlists::dataFilePath() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    return dataFilePath_;
}

void Playlists::resetLocked() {
    mediaItems_.clear();
    otherStoredFields_.clear();
    items_.clear();
    userCreatedItems_.clear();
    currentPlaylist_.reset();
    allTracks_.reset();
    myPlaylist_.reset();
    partyPlaylist_.reset();
    iPodImportSelection_.reset();
    mapArtists_.reset();
    filteredArtists_.clear();
    noteLibraryChange();
}

void Playlists::load() {
    std::unique_lock<std::recursive_mutex> lock(Playlist::libraryLock());
    dataFilePath_ = platform::paths::append(platform::paths::documentsFolder(), kDataFileName);
    // The records are decoded one by one as their tracks are made (TrackRecords).
    std::unique_ptr<platform::plist::PartialRead> file;
    Value* root = nullptr;
    // Whatever is at the name counts, a dangling link or a folder too: a library was there.
    struct stat st {};
    bool existed = ::lstat(dataFilePath_.c_str(), &st) == 0;
    std::optional<FileIdentity> readFrom = existed ? fileIdentity(dataFilePath_) : std::nullopt;
    readWhole_ = !existed;
    alteredOnLoad_ = false;
    loadDamage_.clear();
    keysNoRecordHolds_.clear();
    tracksFolderAway_.clear();
    const std::string tracksFolder = MediaItem::documentsPath();
    // Only a library that exists can list tracks in the folder.
    std::string tracksAway = existed ? tracksFolderTrouble(tracksFolder) : std::string();
    // The tracks folder, which the records' label files are looked up in, is listed on a thread of
    // its own while the file is read and the records are made (each takes a noticeable part of a
    // large library's start). Joined before the listing is used, and whatever way the load goes.
    std::optional<std::vector<std::string>> listedBeforeRead;
    std::thread lister;
    const JoinAtEnd joinLister{lister};
    auto takeListing = [&lister, &listedBeforeRead] {
        if (lister.joinable()) lister.join();
        return std::exchange(listedBeforeRead, std::nullopt);
    };
    // A large library's records are made on several threads at once: the heaps they come from
    // are readied while the file is read (one per thread of the busiest step, the map's and the
    // labels' besides), each for about as much as the file holds.
    std::optional<platform::ThreadHeapsReadied> heaps;
    if (existed && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= kHeapsReadiedFromBytes)
        heaps.emplace(std::min(platform::usableProcessors(), platform::kMostParallelThreads) + 2,
                      std::min<size_t>(size_t(st.st_size), kHeapReadiedBytes));
    if (existed) {
        std::string error;
        if (tracksAway.empty()) {
            try {
                lister = std::thread([&listedBeforeRead, tracksFolder] { listedBeforeRead = platform::files::list(tracksFolder); });
            } catch (const std::system_error&) {
                // No thread to be had: the folder is listed when the records are made.
            }
        }
        file = platform::plist::PartialRead::readFile(dataFilePath_, {TrackRecords::kKey}, &error);
        if (file) root = &file->top();
        if (root && !root->isDict()) {
            error = std::string("the root is ") + root->kindName() + ", not a dictionary";
            root = nullptr;
        }
        if (!root && platform::files::isReadDenied(dataFilePath_)) {
            // The user's own doing (the file's mode): not damage, so neither moved nor replaced.
            QV_ERROR("library %s cannot be read (%s); it is left as it is and not saved over", dataFilePath_.c_str(),
                     std::strerror(EACCES));
            keepFileAsIs_ = true;
        } else if (!root && S_ISLNK(st.st_mode) && !platform::files::exists(dataFilePath_)) {
            // A link that leads to no file (a loop, a target that is away) is the user's: said,
            // and neither moved nor saved over.
            std::string why, target = platform::files::writeTarget(dataFilePath_, &why);
            if (!target.empty()) why = "it points to " + target + ", which is missing";
            QV_ERROR("library %s is a symbolic link that cannot be followed (%s); it is left as it is and not saved over",
                     dataFilePath_.c_str(), why.c_str());
            keepFileAsIs_ = true;
        } else if (!root && !tracksAway.empty()) {
            QV_ERROR("library %s cannot be read (%s) and the tracks folder %s; the library is left as it is",
                     dataFilePath_.c_str(), error.c_str(), tracksAway.c_str());
            keepFileAsIs_ = true;
            tracksFolderAway_ = tracksAway;
        } else if (!root) {
            // Kept aside, so that a library that cannot be read now is not lost to the defaults.
            std::string aside = platform::files::moveAside(dataFilePath_);
            if (aside.empty()) {
                QV_ERROR("library %s cannot be read (%s) nor kept aside; it is left as it is", dataFilePath_.c_str(),
                         error.c_str());
                keepFileAsIs_ = true;
            } else {
                QV_WARN("library %s cannot be read (%s); kept as %s", dataFilePath_.c_str(), error.c_str(),
                        platform::paths::lastComponent(aside).c_str());
                loadDamage_ = platform::paths::lastComponent(dataFilePath_) + " cannot be read (" + error +
                              "). It is kept as " + platform::paths::lastComponent(aside) + "; a new library was made.";
            }
        }
    }
    // Not made while it is away: the user puts the folder back by moving it, not by merging.
    if (tracksAway.empty()) platform::files::createDirectory(tracksFolder, false);
    if (!root) {
        createDefaultPlaylists();
        return;
    }
    if (heaps) heaps->wait();
    bool ok = false;
    std::vector<std::string> problems;
    try {
        ok = loadFromFileLocked(*root, file.get(), problems, takeListing);
    } catch (const std::exception& e) {
        problems.push_back(std::string("reading it failed: ") + e.what() + "; the default library replaces it");
    }
    // What the reader took that no writer makes: the bytes it came from were damaged, and the
    // library as read is not the one that was saved.
    if (file)
        for (std::string& line : file->notes().lines()) problems.push_back(std::move(line));
    if (!tracksAway.empty()) keepWhileTracksFolderAwayLocked(tracksFolder, tracksAway);
    // The file's records as read are let go on a few threads too (a large library's are a few
    // hundred thousand allocations).
    if (Value* records = root->get("mediaItems"); records && records->asArray()) {
        Value::Array& list = *records->asArray();
        platform::forEachInParallel(list.size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) list[i] = Value();
        });
    }
    root = nullptr;
    file.reset();
    // After the first frame, which does not wait for it.
    platform::whenFirstFrameShown(returnFreedMemory);
    readWhole_ = ok && problems.empty();
    if (!problems.empty()) {
        for (const std::string& p : problems) QV_WARN("library %s: %s", dataFilePath_.c_str(), p.c_str());
        // Keys that no record holds are still missing from the file the save after a damaged
        // one writes: that damage is kept aside once, not at every start.
        std::string keptBefore = problems.size() == 1 && !keysNoRecordHolds_.empty()
                                     ? copyAsideLackingTheSameKeys(dataFilePath_, keysNoRecordHolds_)
                                     : std::string();
        std::string kept = keepFileAsIs_ || !keptBefore.empty() ? std::string() : platform::files::keepCopyAside(dataFilePath_);
        if (keepFileAsIs_) {
            // Not saved over, so nothing to keep a copy of.
        } else if (!keptBefore.empty()) {
            QV_WARN("library %s as it was before those keys were lost is kept as %s", dataFilePath_.c_str(),
                    platform::paths::lastComponent(keptBefore).c_str());
        } else if (kept.empty()) {
            QV_ERROR("library %s cannot be kept aside; it is not saved over", dataFilePath_.c_str());
            keepFileAsIs_ = true;
        } else {
            QV_WARN("library %s as it was is kept as %s", dataFilePath_.c_str(),
                    platform::paths::lastComponent(kept).c_str());
        }
        // For the first screen: what was wrong, and where the file as read is.
        std::string aside = !kept.empty() ? kept : keptBefore;
        loadDamage_ = platform::paths::lastComponent(dataFilePath_) + " could not be read whole: " + problems.front();
        if (problems.size() > 1)
            loadDamage_ += " (and " + std::to_string(problems.size() - 1) + " more; the log names them all)";
        loadDamage_ += !aside.empty() ? ". The file as it was is kept as " + platform::paths::lastComponent(aside) +
                                            "; what could be read is in the library."
                                      : ". It is left as it was, and not saved over.";
    }
    deleteExpiredPartyTracksLocked(tracksAway);
    if (!ok) {
        resetLocked();
        createDefaultPlaylists();
        return;
    }
    // Read whole and as it was: the file holds this library, and a save before any change has
    // nothing to write (unless the file is replaced meanwhile).
    if (readWhole_ && !alteredOnLoad_ && !keepFileAsIs_ && readFrom && fileIdentity(dataFilePath_) == readFrom) {
        std::lock_guard<std::mutex> stored(storedMutex_);
        stored_ = StoredFile{libraryChangeCount(), dataFilePath_, *readFrom};
    }
}

void Playlists::keepWhileTracksFolderAwayLocked(const std::string& folder, const std::string& trouble) {
    size_t there = 0;
    for (const auto& [hash, track] : mediaItems_)
        if (!track->fileInResourceBundle()) ++there;
    if (there == 0) {
        // Nothing of the library lies there: the folder is made as for a new library.
        platform::files::createDirectory(folder, false);
        return;
    }
    // The audio of every track seems gone at once: the folder is away, not the songs. Nothing is
    // saved over the library, so the folder put back finds every track as it was.
    keepFileAsIs_ = true;
    tracksFolderAway_ = trouble;
    QV_ERROR("library: the tracks folder %s %s; its %zu track%s kept without audio, and %s is left as it is "
             "(not saved) until the folder is back",
             folder.c_str(), trouble.c_str(), there, there == 1 ? " is" : "s are",
             platform::paths::lastComponent(dataFilePath_).c_str());
}

std::string Playlists::loadDamage() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    return loadDamage_;
}

std::string Playlists::tracksFolderAway() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    return tracksFolderAway_;
}

bool Playlists::holdsTracksInTracksFolder() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    if (!tracksFolderAway_.empty()) return true;
    for (const auto& [hash, track] : mediaItems_)
        if (!track->fileInResourceBundle()) return true;
    return false;
}

void Playlists::deleteExpiredPartyTracksLocked(const std::string& tracksAway) {
    std::vector<MediaItemPtr> expired = std::move(expiredPartyTracks_);
    expiredPartyTracks_.clear();
    if (expired.empty()) return;
    std::string why = !tracksAway.empty() ? "the tracks folder " + tracksAway
                      : !readWhole_       ? platform::paths::lastComponent(dataFilePath_) + " was not read whole"
                                          : std::string();
    if (!why.empty()) {
        // Another record, one that could not be read, may name the same files.
        QV_WARN("library: %zu party song%s of an earlier party left the library; %s files are kept (%s)",
                expired.size(), expired.size() == 1 ? "" : "s", expired.size() == 1 ? "its" : "their", why.c_str());
        return;
    }
    std::string titles;
    for (const MediaItemPtr& track : expired)
        titles += (titles.empty() ? "\"" : ", \"") + platform::escapeControlCharacters(track->title()) + "\"";
    QV_LOG("library: %zu party song%s of an earlier party left the library with %s files: %s", expired.size(),
           expired.size() == 1 ? "" : "s", expired.size() == 1 ? "its" : "their", titles.c_str());
    deleteFilesNoRecordNames(expired);
}

void Playlists::dropEntriesOfExpiredPartyTracks(const Value& playlist, const MediaItemIndex& library,
                                                 std::vector<std::string>& problems) const {
    if (expiredPartyTracks_.empty() || problems.empty()) return;
    const Value* entries = playlist.get("items");
    if (!entries || !entries->isArray()) return;
    std::set<std::string> expired;
    for (const MediaItemPtr& track : expiredPartyTracks_)
        if (std::string hash = track->fileHash(); !library.find(hash)) expired.insert(hash);
    // An entry of a song the load dropped went with its song: no damage of the file.
    std::set<std::string> gone;
    for (size_t i = 0; i < entries->size(); ++i)
        if (const std::string* hash = (*entries)[i].asString(); hash && expired.count(*hash))
            gone.insert("entry " + std::to_string(i) + " names no track of the library");
    problems.erase(std::remove_if(problems.begin(), problems.end(),
                                  [&gone](const std::string& line) { return gone.count(line) > 0; }),
                   problems.end());
}

void Playlists::deleteFilesNoRecordNames(const std::vector<MediaItemPtr>& leaving) {
    if (leaving.empty()) return;
    TrackFileNames named;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        for (const auto& [hash, track] : mediaItems_) named.add(*track);
    }
    auto keep = [&named](const std::string& path) { return named.names(path); };
    for (const MediaItemPtr& track : leaving)
        if (track) track->deleteFiles(keep);
}

bool Playlists::loadFromFileLocked(const Value& root, const platform::plist::PartialRead* file,
                                   std::vector<std::string>& problems,
                                   const std::function<std::optional<std::vector<std::string>>()>& takeListing) {
    const double now = platform::Date::now().secondsSinceReferenceDate;
    // The records as made, kept until the playlists are read: with a fresh library, the map is
    // filled on a thread of its own (mapFiller) while the playlists find their entries' tracks
    // among the records (index).
    platform::ParallelArray<Made> made;
    std::optional<MediaItemIndex> index;
    // The labels in memory are kept for only so many records, the most recently used: the records
    // read last have theirs loaded, as reading them one by one would leave it.
    std::deque<MediaItemPtr> readLast;
    // Records whose audio the tracks folder (as listed) lacks, with their places in the file.
    std::vector<std::pair<size_t, MediaItemPtr>> lackingAudio;
    std::thread mapFiller;
    const JoinAtEnd joinFiller{mapFiller};
    // The records' label files are prepared on threads of their own (labeler) beside the rest of
    // the load, from the tracks folder as listed: a cover the listing lacks is taken for missing.
    // A record whose files cannot be made keeps its place in the library; they are drawn when it
    // is shown. labelsDone() waits for them and lets the listing go (kept for the clean-up).
    std::optional<MediaItem::TracksFolderListing> listing;
    std::thread labeler;
    const JoinAtEnd joinLabeler{labeler};
    auto labelsDone = [&] {
        if (labeler.joinable()) labeler.join();
        if (listing && keepTracksListingForCleanUp_) tracksListedAtLoad_ = listing->takeNames();
        listing.reset();
    };
    // A key that is missing while a key this version does not know looks like it was renamed by
    // damage (the file keeps each key's text once) is read from that entry, and said. Every
    // version writes "items": a file without it is damaged, not empty. Keys of another version
    // are kept as read, and written back.
    platform::storedkeys::EntryReader top(root, kTopKeys, problems);
    const Value* trackList = top.entry("mediaItems", false);
    const Value* currentName = top.entry("currPlistName", true);
    const Value* playlistList = top.entry("items", true, "no playlist can be read");
    otherStoredFields_ = platform::storedkeys::others(root, kTopKeys, top.renamed());
    if (const Value* list = trackList; list && !list->isArray()) {
        problems.push_back(std::string("\"mediaItems\" is ") + list->kindName() + ", not a list; no track can be read");
    } else if (list) {
        const TrackRecords records(*list, file);
        const TrackRecords* tracks = &records;
        // A record is made from its dictionary alone (its problems and the record): many are made
        // at once on helper threads, then taken into the library in the file's order on this
        // thread, so what is reported and what wins is as if read one by one.
        made = platform::ParallelArray<Made>(tracks->size());
        platform::forEachInParallel(tracks->size(), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) made[i] = tracks->make(i);
        });
        // The tracks folder has been listed beside the making of the records.
        std::optional<std::vector<std::string>> names = takeListing();
        if (tracks->size() > 0) listing.emplace(std::move(names));
        std::vector<MediaItem*> labelled(made.size());
        for (size_t i = 0; i < made.size(); ++i) labelled[i] = made[i].track.get();
        auto prepare = [&listing, labelled = std::move(labelled)] {
            // Asked here, beside the load (the images it measures are loaded the first time).
            const MediaItem::LabelSizes sizes = MediaItem::LabelSizes::now();
            platform::forEachInParallel(labelled.size(), [&](size_t begin, size_t end) {
                std::optional<MediaItem::TracksFolderListing::OnThisThread> lent;
                if (listing) lent.emplace(*listing);
                for (size_t i = begin; i < end; ++i) prepareLabels(labelled[i], i, sizes);
            });
        };
        keysNoRecordHolds_ = keysNoRecordHolds(made, problems);
        noteRenamedFields(made, problems);
        // Audio of an earlier version lay in the documents folder itself.
        std::optional<std::unordered_set<std::string>> documentsNames;
        if (auto top = platform::files::list(MediaItem::oldDocumentsPath()))
            documentsNames.emplace(top->begin(), top->end());
        // The records that stay, with their hashes (a record without one gets a new one); a party
        // guest's song from an earlier party goes, its files once the whole library is known
        // (another record may name them).
        std::vector<size_t> kept;
        kept.reserve(made.size());
        // Deleting a song with its audio takes more proof than one flag (a byte of the file): the
        // song is in the party's playlist and came from a guest (the guest's device is named).
        const std::set<std::string> partyListed = partyPlaylistEntries(playlistList);
        for (size_t i = 0; i < made.size(); ++i) {
            MediaItemPtr& track = made[i].track;
            if (!track) continue;
            if (track->shared() && now - track->dateCreated().secondsSinceReferenceDate > kSharedTrackLifetimeSec) {
                const bool listed = partyListed.count(made[i].hash) > 0, fromGuest = !track->userId().empty();
                if (listed && fromGuest) {
                    expiredPartyTracks_.push_back(std::move(track));
                    alteredOnLoad_ = true;
                    continue;
                }
                const std::string title = track->title();
                problems.push_back(trackWhere(i, &title) + " is marked as a party guest's song of an earlier party, but " +
                                   (!listed ? std::string("\"") + PartyPlaylist::defaultName() + "\" does not list it"
                                            : std::string("no guest is named as its sender")) +
                                   "; the mark is taken for damage and the track is kept");
                track->setShared(false);
            }
            if (made[i].hash.empty()) {
                made[i].hash = Utils::newuuid();
                track->setFileHash(made[i].hash);
                alteredOnLoad_ = true;
            }
            kept.push_back(i);
        }
        // Ordered by hash (the file's order among equal ones): a repeated hash is told from its
        // neighbours, and the library's map is filled in its own order, each record put after the
        // one before instead of searched for among a large library's hashes.
        std::vector<ByHash> byHash = sortedByHash(made, kept);
        auto sameHash = [&made](const ByHash& a, const ByHash& b) {
            return a.prefix == b.prefix && made[a.index].hash == made[b.index].hash;
        };
        // The label files from here on: the sort wants every processor, what follows mostly one.
        try {
            labeler = std::thread(prepare);
        } catch (const std::system_error&) {
            prepare();  // no thread to be had: prepared first
        }
        // A record whose hash an earlier one has: that first one (a few records, if any).
        std::unordered_map<size_t, size_t> firstWithHash;
        for (size_t k = 1; k < byHash.size(); ++k)
            if (sameHash(byHash[k], byHash[k - 1])) {
                size_t before = byHash[k - 1].index;
                auto first = firstWithHash.find(before);
                firstWithHash[byHash[k].index] = first == firstWithHash.end() ? before : first->second;
            }
        size_t next = 0;  // in kept
        for (size_t i = 0; i < made.size(); ++i) {
            for (std::string& line : made[i].problems) problems.push_back(std::move(line));
            if (next == kept.size() || kept[next] != i) continue;
            ++next;
            const MediaItemPtr& track = made[i].track;
            if (auto first = firstWithHash.empty() ? firstWithHash.end() : firstWithHash.find(i);
                first != firstWithHash.end())
                problems.push_back(trackWhere(*tracks->at(i), i) + " has the fileHash of track " +
                                   std::to_string(first->second) + ", which it replaces");
            track->markInLibrary();
            // Asked of the file system only for a name the documents folder lists (a stat per
            // record made a large library's start slow).
            if (!track->fileInResourceBundle() && (!documentsNames || documentsNames->count(made[i].audioName)) &&
                track->savedInOldLocation()) {
                labelsDone();  // their files are not prepared while they move
                track->moveFiles(MediaItem::documentsPath(), MediaItem::oldDocumentsPath());
            }
            readLast.push_back(track);
            if (readLast.size() > TurntableLabelImages::kTracksWithLabelsInMemory) readLast.pop_front();
            if (listing && !track->fileInResourceBundle() && !made[i].audioName.empty() &&
                listing->lacksName(made[i].audioName))
                lackingAudio.emplace_back(i, track);
        }
        // The last record of each hash wins, as read one after the other.
        std::vector<size_t> winners;
        winners.reserve(byHash.size());
        for (size_t k = 0; k < byHash.size(); ++k)
            if (k + 1 == byHash.size() || !sameHash(byHash[k + 1], byHash[k])) winners.push_back(byHash[k].index);
        if (mediaItems_.empty()) {
            // The index's own copy of the hashes, in one block made on several threads: the map
            // then takes the records' own hashes, and only their tracks are shared.
            std::vector<size_t> at(winners.size() + 1, 0);
            for (size_t k = 0; k < winners.size(); ++k) at[k + 1] = at[k] + made[winners[k]].hash.size();
            std::vector<char> hashes(at.back());
            std::vector<MediaItemIndex::Entry> entries(winners.size());
            platform::forEachInParallel(winners.size(), [&](size_t begin, size_t end) {
                for (size_t k = begin; k < end; ++k) {
                    const Made& m = made[winners[k]];
                    std::copy(m.hash.begin(), m.hash.end(), hashes.begin() + long(at[k]));
                    entries[k] = {std::string_view(hashes.data() + at[k], m.hash.size()), &m.track};
                }
            });
            // Each record put after the one before (they come in the map's order) instead of
            // searched for among a large library's hashes. The map's entries are made on several
            // threads, each a run of them in a map of its own, then moved over in order.
            auto fill = [this, &made, winners] {
                constexpr size_t kRun = platform::kParallelPiece;  // one thread's each
                std::vector<MediaItemMap> runs((winners.size() + kRun - 1) / kRun);
                platform::forEachInParallel(winners.size(), [&](size_t begin, size_t end) {
                    for (size_t k = begin; k < end; ++k) {
                        MediaItemMap& run = runs[k / kRun];
                        run.emplace_hint(run.end(), std::move(made[winners[k]].hash), made[winners[k]].track);
                    }
                });
                for (MediaItemMap& run : runs)
                    while (!run.empty()) mediaItems_.insert(mediaItems_.end(), run.extract(run.begin()));
            };
            try {
                mapFiller = std::thread(fill);
            } catch (const std::system_error&) {
                fill();  // no thread to be had: filled first
            }
            index.emplace(std::move(entries), std::move(hashes));
        } else {
            for (size_t k : winners) mediaItems_.insert_or_assign(std::move(made[k].hash), std::move(made[k].track));
        }
    }
    std::string current = "All Songs";
    if (const Value* n = currentName) {
        if (n->asString())
            current = *n->asString();
        else
            problems.push_back(std::string("\"currPlistName\" is ") + n->kindName() + ", not a text");
    }
    bool canImport = MediaItemImporter::canImportiPodTracks();
    // A library file without its list of playlists is damaged, not empty.
    bool playlistsUnreadable = !playlistList;
    if (const Value* lists = playlistList; lists && !lists->isArray()) {
        problems.push_back(std::string("\"items\" is ") + lists->kindName() + ", not a list; no playlist can be read");
        playlistsUnreadable = true;
    } else if (lists) {
        for (size_t i = 0; i < lists->size(); ++i) {
            const Value& d = (*lists)[i];
            std::string where = "playlist " + std::to_string(i);
            if (!d.isDict()) {
                problems.push_back(where + " is " + d.kindName() + ", not a dictionary; it is dropped");
                continue;
            }
            const Value* nameValue = d.get("name");
            if (nameValue && !nameValue->asString())
                problems.push_back(where + ": \"name\" is " + nameValue->kindName() + ", not a text");
            std::string name = nameValue && nameValue->asString() ? *nameValue->asString() : std::string();
            where += " (\"" + name + "\")";
            PlaylistPtr p;
            if (name == DefaultPlaylist::defaultName()) {
                p = myPlaylist_ = DefaultPlaylist::init();
            } else if (name == AllTracks::defaultName()) {
                p = allTracks_ = AllTracks::init();
            } else if (name == PartyPlaylist::defaultName()) {
                p = partyPlaylist_ = PartyPlaylist::init();
            } else if (name == iPodTrackSelectionPlaylist::defaultName()) {
                if (!canImport) {
                    alteredOnLoad_ = true;
                    continue;
                }
                p = iPodImportSelection_ = iPodTrackSelectionPlaylist::init();
            } else {
                p = Playlist::init(name);
                userCreatedItems_.push_back(p);
            }
            std::vector<std::string> own;
            // Made once the records are all in, for the entries of every playlist.
            if (!index) index.emplace(mediaItems_);
            p->initWithDict(d, mediaItems_, &own, &*index);
            dropEntriesOfExpiredPartyTracks(d, *index, own);
            for (const std::string& line : own) problems.push_back(where + ": " + line);
            items_.push_back(p);
            p->markInLibrary();
            if (p->name() == current) setCurrentPlaylist(p);
        }
    }
    // The map is whole from here on. The records' copies are let go once the first frame is shown
    // (a large library's are a few hundred thousand objects).
    if (mapFiller.joinable()) mapFiller.join();
    labelsDone();
    if (!lackingAudio.empty()) noteDamagedAudioNames(lackingAudio, problems);
    for (const MediaItemPtr& track : readLast) track->preLoadCachedImages();
    readLast.clear();
    index.reset();
    if (!made.empty()) platform::whenFirstFrameShown([leftOver = std::make_shared<platform::ParallelArray<Made>>(std::move(made))] {});
    if (!problems.empty()) gatherTracksAfterDamageLocked(playlistsUnreadable);
    if (ShareMusicServerInfo::featureEnabled() && !partyPlaylist_) {
        partyPlaylist_ = PartyPlaylist::init();
        addPlaylist(partyPlaylist_, false);
        alteredOnLoad_ = true;
    }
    if (!iPodImportSelection_ && canImport) {
        iPodImportSelection_ = iPodTrackSelectionPlaylist::init();
        addPlaylist(iPodImportSelection_, false);
        alteredOnLoad_ = true;
    }
    noteLibraryChange();
    return true;
}

void Playlists::noteDamagedAudioNames(const std::vector<std::pair<size_t, MediaItemPtr>>& lacking,
                                      std::vector<std::string>& problems) {
    // A track's audio name is a text the file keeps once (for its fileName and, as the import
    // makes them, its fileHash): a damaged byte there leaves the track without audio while the
    // tracks folder holds a file of a name a byte or two apart that no track names. Said (with
    // a copy of the file as read kept), and the track takes that file, its own, when it is the
    // only one so near and no other track lacking its audio looks for it: the save after this
    // start holds the name mended, and the next start finds the library whole.
    std::optional<std::vector<std::string>> names =
        tracksListedAtLoad_ ? tracksListedAtLoad_ : platform::files::list(MediaItem::documentsPath());
    if (!names) return;
    std::unordered_set<std::string> named;
    named.reserve(mediaItems_.size());
    for (const auto& [hash, track] : mediaItems_) named.insert(track->audioFileName());
    // The folder's names that may be a damaged track's, filtered once, and found again by each of
    // three pieces of the name: a name at most two bytes apart from another of its length has one
    // of its three pieces the same (looking through the whole folder for every track made a start
    // with many lost tracks take minutes).
    std::vector<std::string> unnamed;
    for (const std::string& name : *names)
        if (namedAsImported(name) && !named.count(name)) unnamed.push_back(name);
    auto pieceOf = [](std::string_view name, size_t piece) {
        size_t from = name.size() * piece / 3, to = name.size() * (piece + 1) / 3;
        return std::to_string(name.size()) + ":" + std::to_string(piece) + ":" + std::string(name.substr(from, to - from));
    };
    std::unordered_multimap<std::string, size_t> byPiece;
    for (size_t u = 0; u < unnamed.size(); ++u)
        for (size_t piece = 0; piece < 3; ++piece) byPiece.emplace(pieceOf(unnamed[u], piece), u);
    std::vector<std::vector<size_t>> nearOf(lacking.size());
    std::unordered_map<size_t, size_t> wanted;  // an unnamed file: how many lacking tracks it is near to
    for (size_t l = 0; l < lacking.size(); ++l) {
        const std::string audio = lacking[l].second->audioFileName();
        std::set<size_t> near;
        for (size_t piece = 0; piece < 3; ++piece) {
            auto [from, to] = byPiece.equal_range(pieceOf(audio, piece));
            for (auto it = from; it != to; ++it)
                if (platform::storedkeys::looksRenamedFrom(unnamed[it->second], audio)) near.insert(it->second);
        }
        for (size_t u : near) ++wanted[u];
        nearOf[l].assign(near.begin(), near.end());
    }
    for (size_t l = 0; l < lacking.size(); ++l) {
        if (nearOf[l].empty()) continue;
        const auto& [index, track] = lacking[l];
        const std::string audio = track->audioFileName(), title = track->title();
        const std::string& name = unnamed[nearOf[l].front()];
        std::string line = trackWhere(index, &title) + ": its audio file \"" + platform::escapeControlCharacters(audio) +
                           "\" is not in the tracks folder, which holds \"" + platform::escapeControlCharacters(name) +
                           "\" that no track names (a damaged byte of the name)";
        if (nearOf[l].size() == 1 && wanted[nearOf[l].front()] == 1) {
            // Named as an import names a track's files: its 36-character base and its type.
            track->setFileName(name.substr(0, 36));
            track->setFileType(name.substr(37));
            alteredOnLoad_ = true;
            line += "; the track's files are read under that name";
        } else {
            line += "; more than one file or track is that near, so the track and the files are kept as they are";
        }
        problems.push_back(std::move(line));
    }
}

void Playlists::gatherTracksAfterDamageLocked(bool playlistsUnreadable) {
    // A track that only a damaged playlist listed would otherwise be invisible, its audio kept
    // in the tracks folder for nothing.
    if (!allTracks_) {
        allTracks_ = AllTracks::init();
        items_.insert(items_.begin(), allTracks_);
        allTracks_->markInLibrary();
    }
    std::set<MediaItemPtr> listed;
    for (const auto& entry : allTracks_->items())
        if (auto t = entry->mediaItem()) listed.insert(t);
    for (const auto& [hash, track] : mediaItems_)
        if (!listed.count(track)) allTracks_->addMediaItem(track);
    if (playlistsUnreadable && !myPlaylist_) {
        myPlaylist_ = DefaultPlaylist::init();
        items_.insert(items_.begin() + 1, myPlaylist_);
        myPlaylist_->markInLibrary();
    }
    if (!currentPlaylist_) currentPlaylist_ = playlistsUnreadable && myPlaylist_ ? myPlaylist_ : allTracks_;
    alteredOnLoad_ = true;
    noteLibraryChange();
}

void Playlists::createDefaultPlaylists() {
    std::unique_lock<std::recursive_mutex> lock(Playlist::libraryLock());
    if (dataFilePath_.empty()) dataFilePath_ = platform::paths::append(platform::paths::documentsFolder(), kDataFileName);
    allTracks_ = AllTracks::init();
    addPlaylist(allTracks_, false);
    myPlaylist_ = DefaultPlaylist::init();
    addPlaylist(myPlaylist_, false);
    if (ShareMusicServerInfo::featureEnabled()) {
        partyPlaylist_ = PartyPlaylist::init();
        addPlaylist(partyPlaylist_, false);
    }
    if (MediaItemImporter::canImportiPodTracks()) {
        iPodImportSelection_ = iPodTrackSelectionPlaylist::init();
        addPlaylist(iPodImportSelection_, false);
    }
    setCurrentPlaylist(myPlaylist_);
    std::function<std::vector<MediaItemPtr>()> former;
    {
        std::lock_guard<std::mutex> l(gAppMutex);
        former = gFormerPlaylist;
    }
    std::vector<MediaItemPtr> tracks = former ? former() : UserData::userData()->playlist();
    for (const auto& track : tracks) {
        if (!track) continue;
        if (track->fileHash().empty()) track->setFileHash(Utils::newuuid());
        if (!mediaItems_.count(track->fileHash())) mediaItems_[track->fileHash()] = track;
        track->markInLibrary();
        auto entry = PlaylistItem::initWithMediaItem(track);
        allTracks_->addItem(entry);
        myPlaylist_->addItem(entry);
    }
    noteLibraryChange();
    save();
}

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

void Playlists::reportTracksWithoutAudio(const std::string& tracksFolder, const std::vector<std::string>& names,
                                         const std::vector<MediaItemPtr>& tracks) {
    // Tracks whose audio is not there: kept with everything the user gave them (a disk not
    // mounted, a file put back later); the decks pass over them meanwhile, and each plays
    // again once its audio is back. Said once here, not at every deck that passes over them.
    // A file the tracks folder's listing holds is there; only the others are asked of the
    // file system (a stat per track made a large library's start slow).
    // The names are sorted: looked up where they are (a set of a large folder's names took
    // longer to make than the look-ups).
    auto listed = [&names](std::string_view name) {
        auto at = std::lower_bound(names.begin(), names.end(), name,
                                   [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
        return at != names.end() && std::string_view(*at) == name;
    };
    const std::string folderPrefix = tracksFolder + "/";
    // Each track asked on its own (the listing is only read meanwhile): a large library's
    // are asked on a few threads at once.
    std::vector<char> missing(tracks.size(), 0);
    platform::forEachInParallel(tracks.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const MediaItemPtr& track = tracks[i];
            if (track->fileInResourceBundle()) continue;
            std::string audio = track->filePath();
            if (audio.empty()) {
                missing[i] = 1;  // a record whose file name names no file
                continue;
            }
            if (audio.size() > folderPrefix.size() && audio.compare(0, folderPrefix.size(), folderPrefix) == 0 &&
                audio.find('/', folderPrefix.size()) == std::string::npos &&
                listed(std::string_view(audio).substr(folderPrefix.size())))
                continue;
            struct stat st {};
            if (::lstat(audio.c_str(), &st) != 0 && errno == ENOENT) missing[i] = 1;
        }
    });
    std::vector<std::string> shown;
    size_t count = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!missing[i]) continue;
        if (++count > 10) continue;
        std::string file = platform::paths::lastComponent(tracks[i]->filePath());
        std::string where = file.empty() ? std::string("no usable file name") : platform::escapeControlCharacters(file);
        shown.push_back("\"" + platform::escapeControlCharacters(tracks[i]->title()) + "\" (" + where + ")");
    }
    if (count == 0) return;
    std::string list;
    for (size_t i = 0; i < shown.size(); ++i) list += (i ? ", " : "") + shown[i];
    if (count > shown.size()) list += ", ...";
    QV_WARN("library: %zu track%s no audio file in the tracks folder; kept, to play once %s back: %s", count,
            count == 1 ? " has" : "s have", count == 1 ? "it is" : "they are", list.c_str());
}

void Playlists::cleanUpAfterInterruptedImports() { cleanUpAfterInterruptedImports(std::nullopt); }

void Playlists::cleanUpAfterInterruptedImports(std::optional<std::vector<std::string>> listed,
                                               const struct timespec* keepChangedSince) {
    namespace files = platform::files;
    std::string tracksFolder = MediaItem::documentsPath();
    auto names = listed ? std::move(listed) : files::list(tracksFolder);
    if (!names) return;
    auto isUnfinishedWrite = [](const std::string& name) {
        auto at = name.rfind(".tmp-");
        if (at == std::string::npos || name.size() != at + 13) return false;
        return std::all_of(name.begin() + long(at) + 5, name.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    const std::string staging = MediaItem::kStagingSuffix;
    auto endsWith = [](const std::string& s, const std::string& end) {
        return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    bool whole;
    std::vector<MediaItemPtr> tracks;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        whole = readWhole_;
        tracks.reserve(mediaItems_.size());
        for (const auto& [hash, track] : mediaItems_) tracks.push_back(track);
    }
    // Said whether or not the library was read whole: no track is removed for it.
    reportTracksWithoutAudio(tracksFolder, *names, tracks);
    if (!whole) {
        // The records of some files are lost with the part of the library that could not be read:
        // no file can be told to be a left-over, so none is removed.
        QV_WARN("library: %s was not read whole; nothing is removed from the tracks folder",
                platform::paths::lastComponent(dataFilePath()).c_str());
    }
    std::vector<std::string> bases(tracks.size());
    platform::forEachInParallel(tracks.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) bases[i] = tracks[i]->baseName();
    });
    // Sorted (on a few threads) and looked up where they are: a set of a large library's names
    // took longer to make than all the look-ups.
    platform::sortInParallel(bases, std::less<>());
    const SortedNames inUse{std::move(bases)};
    // Names an import or an install marked as its own work in progress ("<base>.staging").
    NameSet staged;
    for (const std::string& name : *names)
        if (endsWith(name, staging)) staged.insert(name.substr(0, name.size() - staging.size()));
    // The base a file belongs to: the longest listed or staged name it starts with ("a.b.mp3"
    // is a.b's, not a's).
    // Looked up by the name's own prefixes before each dot, longest first: a scan of every base
    // for every file made the start of a large library quadratic.
    auto ownerOf = [&](const std::string& name) {
        for (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
            std::string_view base = std::string_view(name).substr(0, dot);
            if (inUse.count(base) || staged.count(base)) return std::string(base);
        }
        return std::string();
    };
    // A file changed since the given time is this run's own work (a write, an import under way),
    // whatever its name says: kept.
    auto changedSince = [keepChangedSince](const struct stat& st) {
        if (!keepChangedSince) return false;
        const struct timespec& t = *keepChangedSince;
        return st.st_mtim.tv_sec > t.tv_sec || (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec >= t.tv_nsec);
    };
    size_t removed = 0;
    std::vector<std::string> unlisted;
    // The music-library songs whose imports the marks removed here name: imported again.
    std::vector<uint64_t> songsAgain;
    // A file of a listed track that no import marked: nothing is done with it, whatever it is,
    // so the file system is not asked (a large library's start asked once per file). Told apart
    // on a few threads (the names and sets are only read meanwhile).
    std::vector<char> untouched(whole ? names->size() : 0, 0);
    platform::forEachInParallel(untouched.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const std::string& name = (*names)[i];
            // A write that never finished leaves "<name>.tmp-<8 hex digits>".
            if (isUnfinishedWrite(name)) continue;
            std::string owner = ownerOf(name);
            untouched[i] = !owner.empty() && inUse.count(owner) && !staged.count(owner);
        }
    });
    for (size_t i = 0; i < names->size(); ++i) {
        if (!whole) break;
        if (untouched[i]) continue;
        const std::string& name = (*names)[i];
        bool unfinished = isUnfinishedWrite(name);
        std::string owner = unfinished ? std::string() : ownerOf(name);
        std::string path = platform::paths::append(tracksFolder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (changedSince(st)) continue;
        if (unfinished) {
            if (files::remove(path)) ++removed;
            continue;
        }
        if (!owner.empty() && staged.count(owner)) {
            // A mark whose track is stored is stale; the files of a marked name no record lists
            // are what an interrupted import or install left.
            bool leftOver = !inUse.count(owner) || name == owner + staging;
            if (leftOver && !inUse.count(owner) && name == owner + staging && st.st_size > 0 && st.st_size <= 64) {
                auto text = files::readText(path);
                if (auto song = text ? MediaItem::stagedSongID(*text) : std::nullopt;
                    song && std::find(songsAgain.begin(), songsAgain.end(), *song) == songsAgain.end())
                    songsAgain.push_back(*song);
            }
            if (leftOver && files::remove(path)) ++removed;
            continue;
        }
        // Any audio is told, not only the types the library takes: a FLAC or an Ogg file that
        // reached the folder is as much the user's music.
        if ((owner.empty() || !inUse.count(owner)) &&
            platform::media::MediaLibrary::isAudioFileExtension(platform::paths::extension(name)))
            unlisted.push_back(name);
    }
    std::string documents = platform::paths::documentsFolder();
    if (auto top = whole ? files::list(documents) : std::nullopt) {
        for (const std::string& name : *top) {
            bool ours = name.rfind(std::string(kDataFileName) + ".tmp-", 0) == 0 || name.rfind("data.bin.tmp-", 0) == 0;
            if (!ours || !isUnfinishedWrite(name)) continue;
            std::string path = platform::paths::append(documents, name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || changedSince(st)) continue;
            if (files::remove(path)) ++removed;
        }
    }
    if (removed > 0)
        QV_WARN("library: removed %zu file%s that an interrupted import or save left behind", removed,
                removed == 1 ? "" : "s");
    if (!unlisted.empty()) {
        // Kept: a library restored from its ".corrupt" copy finds them again.
        std::string shown;
        for (size_t i = 0; i < unlisted.size() && i < 10; ++i)
            shown += (i ? ", " : "") + platform::escapeControlCharacters(unlisted[i]);
        if (unlisted.size() > 10) shown += ", ...";
        QV_WARN("library: %zu audio file%s in the tracks folder %s listed by no track; kept: %s", unlisted.size(),
                unlisted.size() == 1 ? "" : "s", unlisted.size() == 1 ? "is" : "are", shown.c_str());
    }
    if (!songsAgain.empty()) importMusicLibrarySongsAgain(std::move(songsAgain));
}

void Playlists::importMusicLibrarySongsAgain(std::vector<uint64_t> songs) {
    // Not from inside the start-up (the settings store may be loading the library): once the
    // main run loop serves.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::RunLoop::main().perform([weak, songs = std::move(songs)] {
        if (auto self = std::static_pointer_cast<Playlists>(weak.lock())) self->startMusicLibraryImportsAgain(songs);
    });
}

void Playlists::startMusicLibraryImportsAgain(const std::vector<uint64_t>& songs) {
    auto& music = platform::media::MediaLibrary::defaultMediaLibrary();
    for (uint64_t id : songs) {
        const std::string key = "iPod" + std::to_string(id);
        if (getMediaItemForFileHash(key)) {
            QV_LOG("library: a song whose import was interrupted is in the library already (%s)", key.c_str());
            continue;
        }
        auto song = music.isConfigured() ? music.itemForPersistentID(id) : nullptr;
        if (!song) {
            QV_WARN("library: a song whose import was interrupted (%s) is not in the music folder %s; it is not imported "
                    "again",
                    key.c_str(), music.musicFolder().c_str());
            continue;
        }
        MediaItemImporterPtr importer = MediaItemImporter::importerWithiPodTrack(song);
        if (!importer) continue;
        observeMediaImporter(importer);
        const std::string title = song->title();
        QV_LOG("library: importing \"%s\" from the music folder again: its import was interrupted", title.c_str());
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(&importsAgainObserver_, kImportDone, importer.get(),
                           [this, title](const platform::Notification& n) {
                               if (const Value* message = n.info("errorMessage"))
                                   QV_WARN("library: \"%s\" was not imported again: %s", title.c_str(),
                                           message->stringOr("").c_str());
                               else
                                   QV_LOG("library: \"%s\" is imported again from the music folder", title.c_str());
                               platform::NotificationCenter::defaultCenter().removeObserver(&importsAgainObserver_, kImportDone,
                                                                                            n.object.get());
                           });
        if (!importer->importInProgress() && !importer->done()) importer->beginImporting();
    }
}

// --- Fields -------------------------------------------------------------------------------------------

#define LOCKED_GETTER(Type, name, field)                                         \
    Type Playlists::name() const {                                              \
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());    \
        return field;                                                           \
    }
LOCKED_GETTER(MediaItemMap, mediaItems, mediaItems_)
LOCKED_GETTER(size_t, trackCount, mediaItems_.size())
LOCKED_GETTER(std::vector<PlaylistPtr>, items, items_)
LOCKED_GETTER(std::vector<PlaylistPtr>, userCreatedItems, userCreatedItems_)
LOCKED_GETTER(PlaylistPtr, currentPlaylist, currentPlaylist_)
LOCKED_GETTER(PlaylistPtr, allTracks, allTracks_)
LOCKED_GETTER(PlaylistPtr, myPlaylist, myPlaylist_)
LOCKED_GETTER(PlaylistPtr, partyPlaylist, partyPlaylist_)
LOCKED_GETTER(PlaylistPtr, iPodImportSelection, iPodImportSelection_)
LOCKED_GETTER(std::vector<ArtistPtr>, filteredArtists, filteredArtists_)
#undef LOCKED_GETTER

// --- Tracks ---------------------------------------------------------------------------------------------

void Playlists::logSongEvent(const char* event, const MediaItemPtr& track) {
    Value params = Value::dict();
    params.set("SongName", track->title() + " - " + track->artist());
    LibraryServices::shared().logEvent(event, params);
}

MediaItemPtr Playlists::getMediaItemForFileHash(const std::string& fileHash) const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    auto it = mediaItems_.find(fileHash);
    return it == mediaItems_.end() ? nullptr : it->second;
}

bool Playlists::addMediaItem(MediaItemPtr track, bool saveAtOnce) {
    if (!track) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (track->fileHash().empty()) track->setFileHash(Utils::newuuid());
        logSongEvent("SONG_ADDED", track);
        if (mediaItems_.count(track->fileHash())) return false;
        mediaItems_[track->fileHash()] = track;
        track->markInLibrary();
        noteLibraryChange();
        auto entry = PlaylistItem::initWithMediaItem(track);
        if (allTracks_) allTracks_->addItem(entry);
        if (currentPlaylist_ && currentPlaylist_ != allTracks_) currentPlaylist_->addItem(entry);
        if (mapArtists_) {
            auto& artist = (*mapArtists_)[track->artist()];
            if (!artist) artist = Artist::initWithArtistName(track->artist());
            artist->addTrack(track);
        }
    }
    if (saveAtOnce)
        save();
    else
        requestSave();
    Value info = Value::dict();
    info.set("item", Value(std::static_pointer_cast<platform::Object>(track)));
    Utils::sendNotification(kTrackAdded, shared_from_this(), info);
    return true;
}

void Playlists::endStagingOnceSaved(const MediaItemPtr& track) {
    if (!track) return;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        stagedUntilSaved_.push_back(track);
    }
    requestSave();
}

void Playlists::moveTracksToEndInOrder(const std::vector<MediaItemPtr>& tracks) {
    if (tracks.empty()) return;  // nothing moves: a start without imports writes nothing
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        std::vector<PlaylistPtr> lists{allTracks_};
        if (currentPlaylist_ != allTracks_) lists.push_back(currentPlaylist_);
        for (const PlaylistPtr& list : lists) {
            if (!list) continue;
            for (const MediaItemPtr& track : tracks) {
                std::vector<PlaylistItemPtr> entries = list->items();
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (entries[i]->mediaItem() != track) continue;
                    list->moveItem(unsigned(i), unsigned(entries.size() - 1));
                    break;
                }
            }
        }
    }
    save();
}

void Playlists::onMediaItemWillbeDeleted(const MediaItemPtr& track) {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    if (!currentPlaylist_) return;
    auto a = currentPlaylist_->getChannel1PlaylistItem();
    if (a && a->mediaItem() == track) unloadChannel1MediaItem();
    auto b = currentPlaylist_->getChannel2PlaylistItem();
    if (b && b->mediaItem() == track) unloadChannel2MediaItem();
}

void Playlists::deleteMediaItem(const MediaItemPtr& mediaItem) {
    if (!mediaItem) return;
    MediaItemPtr track;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        auto it = mediaItems_.find(mediaItem->fileHash());
        if (it == mediaItems_.end()) return;
        track = it->second;
        onMediaItemWillbeDeleted(track);
        for (const auto& p : items_) p->removeItems(track);
        Value info = Value::dict();
        info.set("item", Value(std::static_pointer_cast<platform::Object>(track)));
        Utils::sendNotification(kTrackDeleted, shared_from_this(), info);
        mediaItems_.erase(it);
        pendingImports_.erase(track);
        noteLibraryChange();
        if (mapArtists_)
            for (auto& [name, artist] : *mapArtists_) artist->removeTrack(track);
    }
    deleteFilesNoRecordNames({track});
    save();
}

void Playlists::deleteAllMediaItems() {
    for (auto& [hash, track] : mediaItems()) deleteMediaItem(track);
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    mapArtists_.reset();
}

void Playlists::removeItem(const PlaylistPtr& playlist, const PlaylistItemPtr& item) {
    if (!playlist || !item) return;
    if (typeid(*playlist) == typeid(AllTracks)) {
        if (auto track = item->mediaItem()) {
            deleteMediaItem(track);
            std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
            for (const auto& p : items_)
                if (p != playlist) p->removeItems(track);
        }
    }
    playlist->removeItem(item);
    save();
}

// --- Playlists ------------------------------------------------------------------------------------------

bool Playlists::addPlaylist(const PlaylistPtr& playlist, bool shouldSave) {
    if (!playlist) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (std::find(items_.begin(), items_.end(), playlist) != items_.end()) return false;
        items_.push_back(playlist);
        playlist->markInLibrary();
        if (shouldSave) userCreatedItems_.push_back(playlist);
        noteLibraryChange();
    }
    if (shouldSave) save();
    Value info = Value::dict();
    info.set("value", Value(std::static_pointer_cast<platform::Object>(playlist)));
    Utils::sendNotification(kPlaylistAdded, shared_from_this(), info);
    return true;
}

void Playlists::deletePlaylist(const PlaylistPtr& playlist) {
    if (!playlist) return;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (playlist == currentPlaylist_) setNewCurrentPlaylist(getPlaylist(DefaultPlaylist::defaultName()));
        eraseValue(items_, playlist);
        eraseValue(userCreatedItems_, playlist);
        for (PlaylistPtr* special : {&allTracks_, &myPlaylist_, &partyPlaylist_, &iPodImportSelection_})
            if (*special == playlist) special->reset();
        noteLibraryChange();
    }
    save();
}

PlaylistPtr Playlists::getPlaylist(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    for (const auto& p : items_)
        if (p->name() == name) return p;
    return nullptr;
}

bool Playlists::playlistExits(const std::string& name) const { return getPlaylist(name) != nullptr; }

std::vector<PlaylistPtr> Playlists::getAddablePlaylists() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    std::vector<PlaylistPtr> out;
    // "iPod Tracks" holds no tracks (it opens the music folder's import): adding a song there
    // would only change its cover.
    for (const auto& p : items_)
        if (p != allTracks_ && p->canUserAddTracks()) out.push_back(p);
    return out;
}

void Playlists::setNewCurrentPlaylist(const PlaylistPtr& playlist) {
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (playlist == currentPlaylist_) return;
        currentPlaylist_ = playlist;
        noteLibraryChange();
    }
    save();
    Utils::sendNotification(kCurrPlaylistChanged, shared_from_this());
}

void Playlists::setCurrentPlaylist(const PlaylistPtr& playlist) {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    currentPlaylist_ = playlist;
    noteLibraryChange();
}

// --- Decks --------------------------------------------------------------------------------------------------

void Playlists::loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, const PlaylistPtr& playlist,
                                       bool updatePlaylistIndex, bool andCopyChannelState, bool confirm) {
    MediaItemPtr track = item ? item->mediaItem() : nullptr;
    if (!track) {
        QV_WARN("library: nothing to load onto deck %d", channel);
        return;
    }
    // Asked before the library's lock is taken: the mixer may be calling us with its own lock.
    if (confirm && LibraryServices::shared().isChannelAudible(channel)) {
        auto alert = ConfirmChannelPlayingAlert::initWithChannel(channel, item, playlist, updatePlaylistIndex,
                                                                 andCopyChannelState, self());
        {
            std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
            pendingAlerts_.insert(alert);
        }
        alert->show();
    } else {
        bool recorded = false;
        {
            std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
            currentPlaylist_ = playlist;
            noteLibraryChange();
            int p = playlist ? playlist->getItemIndex(item) : -1;
            if (updatePlaylistIndex && p >= 0) {
                if (channel == 0) playlist->setChannel1ItemIdx(p);
                if (channel == 1) playlist->setChannel2ItemIdx(p);
                recorded = true;
            }
            if (track->playCount() < UINT32_MAX) track->setPlayCount(track->playCount() + 1);
            track->setDateLastPlayed(platform::Date::now());
            if (p >= 0) track->setSourcePlaylist(playlist);
        }
        // Off this thread: the auto-mix refill comes from the mixer's timer thread, which must
        // not stop to write a large library.
        if (recorded) requestSave();
        Value info = Value::dict();
        info.set("item", Value(std::static_pointer_cast<platform::Object>(track)));
        info.set("channel", channel);
        info.set("copyState", andCopyChannelState ? 1 : 0);
        Utils::sendNotification(kChannelTrackLoaded, shared_from_this(), info);
    }
    logSongEvent("SONG_LOADED_TO_DECK", track);
}

void Playlists::loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, const PlaylistPtr& playlist,
                                       bool updatePlaylistIndex, bool andCopyChannelState) {
    loadMediaItemToChannel(channel, item, playlist, updatePlaylistIndex, andCopyChannelState, true);
}

void Playlists::loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, const PlaylistPtr& playlist,
                                       bool updatePlaylistIndex) {
    loadMediaItemToChannel(channel, item, playlist, updatePlaylistIndex, false, true);
}

void Playlists::loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, bool updatePlaylistIndex) {
    loadMediaItemToChannel(channel, item, currentPlaylist(), updatePlaylistIndex, false, true);
}

void Playlists::alertView(const std::shared_ptr<ConfirmChannelPlayingAlert>& alert, int clickedButtonAtIndex) {
    if (!alert) return;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (!pendingAlerts_.erase(alert)) return;  // not one of ours, or answered already
    }
    if (clickedButtonAtIndex != alert->cancelButtonIndex())
        loadMediaItemToChannel(alert->channel(), alert->item(), alert->playlist(), alert->updatePlaylist(),
                               alert->copyState(), false);
}

size_t Playlists::pendingAlertCount() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    return pendingAlerts_.size();
}

void Playlists::loadCurrentPlaylistItemsToMixer() {
    PlaylistPtr current = currentPlaylist();
    if (!current) {
        // The stored current playlist is gone (its name matches no playlist): rather than leave
        // the decks empty, the music starts on "All Songs", which the next save names anyway.
        current = allTracks();
        if (!current) return;
        QV_WARN("library: the current playlist is missing; playing \"%s\" instead", current->name().c_str());
        setCurrentPlaylist(current);
    }
    PlaylistItemPtr a = current->getChannel1PlaylistItem();
    if (!a) a = current->getItemAtIndex(0);
    if (!a) return;
    // Both decks' loads are written in one save: the save thread could otherwise take the library
    // between them and write it twice (a large library's start, and its end, paid twice).
    SaveRequestsHeld oneSave(*this);
    loadMediaItemToChannel(0, a, true);
    // Deck B takes the entry after its own one; a deck B without an entry takes the entry after
    // deck A's, so that a fresh library starts with two different tracks to mix. The entry on deck
    // A is passed over once; a playlist of one entry puts it on both decks.
    PlaylistItemPtr b;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        int onA = current->getItemIndex(a);
        int own = current->channel2ItemIdx();
        int p = current->changeIndex(own >= 0 ? own : onA, 1);
        if (p == onA && current->items().size() > 1) p = current->changeIndex(p, 1);
        b = current->getItemAtIndex(p);
    }
    if (b) loadMediaItemToChannel(1, b, true);
}

MediaItemPtr Playlists::skipMediaItem(int channel, int delta) {
    PlaylistPtr current = currentPlaylist();
    if (!current) return nullptr;
    PlaylistItemPtr entry = current->getNextItem(channel, delta);
    if (!entry) return nullptr;
    loadMediaItemToChannel(channel, entry, current, true);
    auto track = entry->mediaItem();
    return track ? getMediaItemForFileHash(track->fileHash()) : nullptr;
}

MediaItemPtr Playlists::loadNextAutoMixMediaItem(int channel, bool passingOver) {
    PlaylistPtr current = currentPlaylist();
    if (!current) return nullptr;
    PlaylistItemPtr entry = current->getNextItemIdToAutoMixIn(channel, 1, passingOver);
    if (!entry) return nullptr;
    loadMediaItemToChannel(channel, entry, current, true, false, false);
    auto track = entry->mediaItem();
    return track ? getMediaItemForFileHash(track->fileHash()) : nullptr;
}

MediaItemPtr Playlists::loadNextDifferentAutoMixMediaItem(int channel, const MediaItemPtr& avoid) {
    PlaylistPtr current = currentPlaylist();
    if (!current) return nullptr;
    PlaylistItemPtr entry = current->getNextItemToAutoMixInOtherThan(channel, avoid);
    if (!entry) return nullptr;
    loadMediaItemToChannel(channel, entry, current, true, false, false);
    return entry->mediaItem();
}

void Playlists::unloadMediaItemFromChannel(int channel) {
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (currentPlaylist_ && channel == 0) currentPlaylist_->setChannel1ItemIdx(-1);
        if (currentPlaylist_ && channel == 1) currentPlaylist_->setChannel2ItemIdx(-1);
    }
    notifyUnloadMediaItemFromChannel(channel);
}

void Playlists::noteChannelTrack(int channel, const MediaItemPtr& track) {
    if (!track || (channel != 0 && channel != 1)) return;
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    if (!currentPlaylist_) return;
    if ((channel == 0 ? currentPlaylist_->channel1ItemIdx() : currentPlaylist_->channel2ItemIdx()) >= 0) return;
    const auto entries = currentPlaylist_->items();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->mediaItem() != track) continue;
        if (channel == 0) currentPlaylist_->setChannel1ItemIdx(int(i));
        else currentPlaylist_->setChannel2ItemIdx(int(i));
        return;
    }
}

void Playlists::notifyUnloadMediaItemFromChannel(int channel) {
    Value info = Value::dict();
    info.set("channel", channel);
    info.set("copyState", 0);
    Utils::sendNotification(kChannelTrackLoaded, shared_from_this(), info);
}

MediaItemPtr Playlists::getMediaItemForChannel(int channel) const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    if (!currentPlaylist_) return nullptr;
    auto entry = currentPlaylist_->getPlaylistItemForChannel(channel);
    return entry ? entry->mediaItem() : nullptr;
}

// --- Artists ------------------------------------------------------------------------------------------------

void Playlists::buildArtistsLocked() {
    if (mapArtists_) return;
    mapArtists_.emplace();
    for (const auto& [hash, track] : mediaItems_) {
        auto& artist = (*mapArtists_)[track->artist()];
        if (!artist) artist = Artist::initWithArtistName(track->artist());
        artist->addTrack(track);
    }
}

std::vector<ArtistPtr> Playlists::getArtists() {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    buildArtistsLocked();
    std::vector<ArtistPtr> out;
    for (const auto& [name, artist] : *mapArtists_) out.push_back(artist);
    return out;
}

void Playlists::filterArtists(const std::optional<std::string>& text) {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    buildArtistsLocked();
    if (!text || text->empty() || mapArtists_->empty()) return;
    filteredArtists_.clear();
    for (const auto& [name, artist] : *mapArtists_)
        if (LibraryText::containsIgnoringCase(name, *text)) filteredArtists_.push_back(artist);
}

std::string Playlists::numOfArtistsDispText() {
    return countText(getArtists().size(), "No artists", "1 artist", "artists");
}

std::string Playlists::numOfPlaylistsDispText() const {
    return countText(items().size(), "No playlists", "1 playlist", "playlists");
}

std::string Playlists::numOfUserCreatedPlaylistsDispText() const {
    return countText(userCreatedItems().size(), "No playlists", "1 playlist", "playlists");
}

// --- Import sessions ----------------------------------------------------------------------------------------

void Playlists::observeMediaImporter(const MediaItemImporterPtr& importer) {
    if (!importer) return;
    std::lock_guard<std::mutex> lock(importersMutex_);
    if (_setMediaImporters.count(importer.get())) return;
    _setMediaImporters[importer.get()] = importer;
    importer->setDestination(std::static_pointer_cast<Playlists>(shared_from_this()));
    std::weak_ptr<platform::Object> weakSelf = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kImportedAudioAvailable, importer.get(), [weakSelf](const platform::Notification& n) {
        if (auto s = std::static_pointer_cast<Playlists>(weakSelf.lock())) s->onImportedAudioAvailable(n);
    });
    center.addObserver(this, kImportDone, importer.get(), [weakSelf](const platform::Notification& n) {
        if (auto s = std::static_pointer_cast<Playlists>(weakSelf.lock())) s->onImportDone(n);
    });
}

void Playlists::stopObservingMediaImporter(const platform::Object* importer) {
    std::lock_guard<std::mutex> lock(importersMutex_);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this, kImportedAudioAvailable, importer);
    center.removeObserver(this, kImportDone, importer);
    _setMediaImporters.erase(importer);
    importAdded_.erase(importer);
}

void Playlists::onImportedAudioAvailable(const platform::Notification& n) {
    const Value* itemValue = n.info("item");
    auto track = itemValue ? std::dynamic_pointer_cast<MediaItem>(itemValue->asObject()) : nullptr;
    if (!track) return;
    // A cancelled import (the application is ending, or the user stopped it) adds nothing: a deck
    // would only open its audio, maybe for seconds, to drop it again.
    if (auto importer = std::dynamic_pointer_cast<MediaItemImporter>(n.object); importer && importer->abortImport()) return;
    bool pending = false;
    {
        // Kept out of the stored library until its import commits.
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        if (!mediaItems_.count(track->fileHash())) pending = pendingImports_.insert(track).second;
        noteLibraryChange();
    }
    if (addMediaItem(track)) {
        std::lock_guard<std::mutex> lock(importersMutex_);
        importAdded_[n.object.get()] = track;
    } else if (pending) {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        pendingImports_.erase(track);
        noteLibraryChange();
    }
    const Value* channel = n.info("channel");
    if (channel && channel->asInt() && *channel->asInt() != kNoChannel)
        loadMediaItemToChannel(int(*channel->asInt()), PlaylistItem::initWithMediaItem(track), true);
}

void Playlists::onImportDone(const platform::Notification& n) {
    if (n.info("errorMessage")) {
        MediaItemPtr added;
        {
            std::lock_guard<std::mutex> lock(importersMutex_);
            auto it = importAdded_.find(n.object.get());
            if (it != importAdded_.end()) added = it->second;
        }
        // Only the very record this import added; a track that was there before keeps its place.
        if (added && getMediaItemForFileHash(added->fileHash()) == added) deleteMediaItem(added);
        // An import that failed before its record entered the library has already copied the
        // audio into the tracks folder: remove that copy, unless a library track uses its name.
        const Value* itemValue = n.info("item");
        auto record = itemValue ? std::dynamic_pointer_cast<MediaItem>(itemValue->asObject()) : nullptr;
        if (record && record != added && !record->fileName().empty()) {
            bool inLibrary = false;
            {
                std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
                for (const auto& [hash, track] : mediaItems_) inLibrary = inLibrary || track == record;
            }
            if (!inLibrary) deleteFilesNoRecordNames({record});
        }
        // A music-library song's import cancelled because the application ends: its song is named
        // in a mark of its own again, for the next start to import it again (the user's own
        // cancel leaves nothing).
        auto importer = std::dynamic_pointer_cast<MediaItemImporter>(n.object);
        if (record && importer && importer->importType() == 2 && importer->abortImport() &&
            MediaItemImporter::processEnding() && !getMediaItemForFileHash(record->fileHash()) &&
            MediaItem::stagedSongID(record->fileHash()))
            record->beginStaging(record->fileHash());
    } else {
        save();
    }
    stopObservingMediaImporter(n.object.get());
}

MediaItemPtr Playlists::mediaItemWithContentHash(const std::string& contentHash) const {
    if (contentHash.empty()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    for (const auto& [hash, track] : mediaItems_)
        if (!pendingImports_.count(track) && track->contentHash() == contentHash) return track;
    return nullptr;
}

bool Playlists::mayHoldContentOfSize(uint64_t bytes) const {
    // Past this many hashed tracks the answer is not worth the look-ups: the import waits for its
    // hash, as it always could.
    constexpr size_t kMostLengthsLookedUp = 2000;
    std::vector<std::string> paths;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        for (const auto& [hash, track] : mediaItems_) {
            if (pendingImports_.count(track) || track->contentHash().empty()) continue;
            if (paths.size() >= kMostLengthsLookedUp) return true;
            paths.push_back(track->filePath());
        }
    }
    for (const std::string& path : paths) {
        auto size = path.empty() ? std::nullopt : platform::files::size(path);
        if (!size || *size == bytes) return true;  // an audio file not found may be anything
    }
    return false;
}

ImportDestination::Commit Playlists::commitImportedMediaItem(const MediaItemPtr& item) {
    if (!item) return Commit::Failed;
    MediaItemPtr stored;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        auto it = mediaItems_.find(item->fileHash());
        if (it != mediaItems_.end() && it->second != item) stored = it->second;
        if (!stored && !item->contentHash().empty())
            for (const auto& [hash, track] : mediaItems_)
                if (track != item && !pendingImports_.count(track) && track->contentHash() == item->contentHash())
                    stored = track;
    }
    if (stored) {
        // Another import of the same song got there first: this one's record and files go.
        if (getMediaItemForFileHash(item->fileHash()) == item)
            deleteMediaItem(item);
        else
            item->deleteFiles();
        return Commit::Duplicate;
    }
    bool inLibrary;
    {
        std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
        pendingImports_.erase(item);
        noteLibraryChange();
        inLibrary = mediaItems_.count(item->fileHash()) > 0;
    }
    if (!inLibrary) addMediaItem(item);
    if (save()) {
        item->endStaging();  // listed in the stored library: its files are the track's now
        return Commit::Stored;
    }
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    pendingImports_.insert(item);  // not stored: it stays out of later saves until it is deleted
    noteLibraryChange();
    return Commit::Failed;
}
