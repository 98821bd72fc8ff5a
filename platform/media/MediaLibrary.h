// MediaLibrary: the device music library stand-in. The songs are the audio files of one folder
// (searched recursively, hidden names and linked folders skipped); their titles, artists,
// durations and artwork come from the files' own tags. A sidecar index (a binary property list
// in the application's documents folder) gives each file a stable 64-bit persistent id, which
// follows the file through a rename, and keeps what the file cannot hold: rating (0-5), play
// count and last-played date.
//
// Changes: every query compares the folder with what it last read (names, sizes, change times)
// and reads it again when it differs, so a query always answers the folder as it is. While
// change notifications are on (beginGeneratingLibraryChangeNotifications, main thread), the
// folder is also watched with inotify from the main run loop, and each change that alters the
// library posts kDidChangeNotification on the main thread (queued, object none). Changes of
// rating or play count through this class post it too.
//
// Thread safety: every operation may be called from any thread; one mutex guards the state and
// is held while the folder is read (so a query from a worker may wait for a rescan). Change
// notifications are always delivered on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/media/MediaLibraryItem.h"

namespace platform::media {

class MediaLibrary {
public:
    static constexpr const char* kDidChangeNotification = "MPMediaLibraryDidChangeNotification";
    static constexpr const char* kIndexFileName = ".musiclibrary.bin";

    // The process-wide library (MPMediaLibrary defaultMediaLibrary).
    static MediaLibrary& defaultMediaLibrary();

    // Whether a file of this extension (any case) is audio the music folder offers: the types the
    // decoders read (MP3, MPEG-4, AAC, ALAC, CAF, AIFF, WAVE, FLAC, Ogg, Opus).
    static bool isAudioFileExtension(const std::string& extension);

    // Where the songs are: $QUORVANE_MUSIC_FOLDER when set (empty means none), else the user's
    // XDG music folder (XDG_MUSIC_DIR of user-dirs.dirs), else ~/Music.
    static std::string defaultMusicFolder();

    MediaLibrary();
    ~MediaLibrary();
    MediaLibrary(const MediaLibrary&) = delete;
    MediaLibrary& operator=(const MediaLibrary&) = delete;

    // Chooses the folder ("" for none) and forgets what was read; the next query reads it.
    void setMusicFolder(std::string path);
    std::string musicFolder() const;
    // YES when a folder is chosen and is a directory (it may hold no songs).
    bool isConfigured() const;
    // The sidecar index; default: documents folder + kIndexFileName, decided at first use.
    void setIndexPath(std::string path);
    std::string indexPath() const;

    // Every song, in a stable order (by path). Reads the folder again when it changed.
    // generationOut receives the generation that the answer belongs to.
    std::vector<MediaLibraryItemPtr> items(uint64_t* generationOut = nullptr);
    MediaLibraryItemPtr itemForPersistentID(uint64_t persistentID);
    // Counts up whenever the songs or their properties change (the library's modification mark).
    uint64_t generation();
    Date lastModifiedDate();

    // Stores a rating (clamped to 0-5) / counts a play at the given date. False for an unknown id
    // or when the index cannot be written (the change is then kept in memory only).
    bool setRating(uint64_t persistentID, uint32_t rating);
    bool notePlayed(uint64_t persistentID, Date when);

    // Main thread only (the watch runs on the main run loop). Nested calls are counted.
    void beginGeneratingLibraryChangeNotifications();
    void endGeneratingLibraryChangeNotifications();
    // Reads the folder again now when it changed; answers whether the library changed (and then
    // posts the notification when notifications are on). Any thread.
    bool checkForChanges();

private:
    struct Entry {
        uint64_t persistentID = 0;
        std::string relPath;
        uint64_t size = 0;
        uint64_t inode = 0;
        int64_t changeNs = 0;  // modification time, ns
        uint32_t rating = 0;
        uint32_t playCount = 0;
        std::optional<Date> lastPlayed;
        bool present = false;
        MediaLibraryItemPtr item;  // snapshot; rebuilt when anything above changes
    };
    struct Stat {
        std::string relPath;
        uint64_t size = 0;
        uint64_t inode = 0;
        int64_t changeNs = 0;
        bool readable = true;
    };

    std::vector<Stat> listFolderLocked() const;
    bool refreshLocked();  // true when anything changed
    void loadIndexLocked();
    bool saveIndexLocked();
    uint64_t newPersistentIDLocked();
    MediaLibraryItemPtr makeItemLocked(const Entry& e) const;
    void markChangedLocked();
    bool updateEntry(uint64_t persistentID, const std::function<void(Entry&, MediaItemProperties&)>& change);
    void postChange();
    void startWatching();
    void stopWatching();
    void onWatchReadable();

    mutable std::recursive_mutex mutex_;
    std::string folder_;
    bool folderSet_ = false;
    std::string indexPath_;
    bool indexLoaded_ = false;
    std::vector<Entry> entries_;  // sorted by relPath once refreshed
    std::vector<Stat> lastListing_;
    bool scanned_ = false;
    uint64_t generation_ = 1;
    Date lastModified_{};
    std::atomic<int> notifyCount_{0};  // changed on the main thread, read anywhere
    int inotifyFd_ = -1;
    int fdSource_ = 0;
    std::unordered_map<int, std::string> watches_;
};

}  // namespace platform::media
