// Playlists: the tracks folder at the start: tracks without their audio said, what interrupted
// imports and saves left removed, music-library songs whose imports were cut off imported again.
#include "Library/Playlists.h"
#include "Library/PlaylistsStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "Support/Utils.h"
#include "platform/foundation/DocumentsFolder.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/media/MediaLibrary.h"

using platform::Value;

namespace {

using library_store::fileIdentity;
using library_store::kImportDone;
using library_store::returnFreedMemory;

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

}  // namespace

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
