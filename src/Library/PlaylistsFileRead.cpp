// Playlists: reading "playlists.bin" into the library, and its damage checks: what cannot be read
// is left out and said, the file as read is kept aside once, and what was read is saved.
#include "Library/Playlists.h"
#include "Library/PlaylistsStore.h"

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
#include "platform/foundation/StoredDamage.h"
#include "platform/foundation/StoredKeys.h"
#include "platform/foundation/Strings.h"
#include "platform/media/MediaLibrary.h"

using platform::Value;

namespace {

using library_store::fileIdentity;
using library_store::returnFreedMemory;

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
    std::string newest = platform::files::newestKeptAside(path);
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

}  // namespace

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
                loadDamage_ = platform::storeddamage::unreadable(platform::paths::lastComponent(dataFilePath_), error,
                                                                 aside, "a new library was made");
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
        std::string kept;
        if (keepFileAsIs_) {
            // Not saved over, so nothing to keep a copy of.
        } else if (!keptBefore.empty()) {
            QV_WARN("library %s as it was before those keys were lost is kept as %s", dataFilePath_.c_str(),
                    platform::paths::lastComponent(keptBefore).c_str());
        } else {
            kept = platform::storeddamage::keepCopyAside(dataFilePath_, "library " + dataFilePath_);
            if (kept.empty()) keepFileAsIs_ = true;
        }
        // For the first screen: what was wrong, and where the file as read is.
        loadDamage_ = platform::storeddamage::readInPart(platform::paths::lastComponent(dataFilePath_), problems,
                                                         !kept.empty() ? kept : keptBefore, "library");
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
