// Playlist: an ordered list of entries (PlaylistItem), each pointing at one track, with the
// positions of the entries last loaded onto deck A and deck B (-1 when none). The fixed kinds
// (all songs, the default playlist, the party playlist, the music-library selection, an artist's
// tracks) are subclasses that differ only in their name, description and flags.
//
// Threads: the library and all its playlists share one recursive lock, libraryLock(): screens,
// imports and alerts use them on the main thread, the auto-mix refill comes from the mixer's work
// thread and party installs from the party server's thread. Every public operation takes the lock
// itself. Notifications ("plItemAdded", "plItemRemoved", "playlistChanged") are posted through
// Utils and so always reach their observers on the main thread, after the call has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Library/MediaItem.h"
#include "Library/PlaylistItem.h"
#include "Support/XmlDocument.h"
#include "platform/foundation/LargeTables.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class Playlist;
using PlaylistPtr = std::shared_ptr<Playlist>;
// The library's tracks by fileHash.
using MediaItemMap = std::map<std::string, MediaItemPtr, std::less<>>;

// Tracks by fileHash, looked up in one probe or two: reading a large library's playlists looked
// every entry up in the ordered map, a dozen comparisons of long hashes each. Refers to the hashes
// and tracks it is given (a map's own entries, or the records a load has made): valid while they
// are not changed.
class MediaItemIndex {
public:
    explicit MediaItemIndex(const MediaItemMap& tracks);
    struct Entry {
        std::string_view hash;
        const MediaItemPtr* track;
    };
    // Hashes given once each; they may lie in `hashes`, which the index keeps. A large index is
    // made on several threads at once.
    explicit MediaItemIndex(std::vector<Entry> tracks, std::vector<char> hashes = {});
    MediaItemIndex(const MediaItemIndex&) = delete;
    MediaItemIndex& operator=(const MediaItemIndex&) = delete;
    // The track of that hash (null when the map has none).
    const MediaItemPtr* find(std::string_view hash) const;

private:
    std::vector<char> hashStore_;  // where the entries' hashes may lie (moved in: they stay put)
    std::vector<Entry> entries_;
    std::vector<size_t> hashes_;  // of entries_' hashes
    // 1 + the place in entries_ of the entry whose hash is there (open addressing); 0: free.
    std::unique_ptr<std::atomic<uint32_t>[]> slots_;
    size_t mask_ = 0;
};

class Playlist : public platform::Object {
public:
    static constexpr const char* kPlItemAdded = "plItemAdded";
    static constexpr const char* kPlItemRemoved = "plItemRemoved";
    static constexpr const char* kPlaylistChanged = "playlistChanged";

    // Sort modes of sort().
    enum SortMode {
        kSortTitle = 0,
        kSortArtist = 1,
        kSortDurationShortestFirst = 2,
        kSortDurationLongestFirst = 3,
        kSortTempoSlowestFirst = 4,
        kSortTempoFastestFirst = 5,
        kSortPlayCountMostFirst = 6,
        kSortPlayCountLeastFirst = 7,
        kSortLastPlayedLatestFirst = 8,
        kSortLastPlayedEarliestFirst = 9,
        kSortShuffle = 10,
        kSortLikesMostFirst = 11,
    };

    // The one lock of the library and its playlists (recursive).
    static std::recursive_mutex& libraryLock();
    // That lock, held until the answer is dropped (on the same thread). Without `wait`, null when
    // another thread holds it.
    static std::shared_ptr<void> holdLibraryLock(bool wait);

    // Playlist::init: with a name: no entries, both deck positions -1.
    static PlaylistPtr init(const std::string& name);
    // The class operation `name` (the kind's default name): "" for a user playlist.
    static std::string defaultName() { return ""; }
    ~Playlist() override;
    std::string className() const override { return "Playlist"; }

    // --- The kind's texts and flags ---------------------------------------------------------
    virtual std::string description() const { return "User created playlist"; }
    virtual bool deletable() const { return true; }
    virtual bool renameable() const { return true; }
    virtual bool editable() const { return true; }
    virtual bool canUserAddTracks() const { return true; }
    // YES: removing an entry deletes the track from the library.
    virtual bool isRemoveDestructive() const { return false; }
    virtual bool isiPodSelection() const { return false; }
    // "No songs", "1 song", "%d songs".
    virtual std::string numberOfItemsDispText() const;

    // --- Stored forms -------------------------------------------------------------------------
    // Starts the receiver afresh (as init does, keeping its kind) and reads the dictionary form;
    // hashes the library does not hold are skipped. Each part that cannot be read (a field of the
    // wrong kind, an entry that is not a hash, a hash of no track) adds a line to *problems.
    // An index of mediaItems (made for reading many playlists of a large library at once) looks
    // the entries up in it instead.
    void initWithDict(const platform::Value& dict, const MediaItemMap& mediaItems,
                      std::vector<std::string>* problems = nullptr, const MediaItemIndex* index = nullptr);
    // The dictionary form. Entries of the tracks in leaveOut (by fileHash) are not written, and the
    // deck positions are written as they count without them (-1 for a left-out entry).
    platform::Value toDict(const std::set<std::string>* leaveOut = nullptr) const;
    // The same form in two steps, for a large library's save: taken under the library's lock (the
    // entries' tracks held, their texts not read yet), then given entry by entry to a
    // property-list writer out of that lock, each track's hash read under the track's own lock.
    // The bytes written are those of toDict's dictionary.
    struct StoredForm {
        std::string name;
        int64_t channel1TrackIdx = -1, channel2TrackIdx = -1;
        platform::Table<MediaItemPtr> tracks;  // the entries written, in order; null: no track
        platform::Value::Dict others;          // keys of another version, as read
    };
    StoredForm storedForm(const std::set<std::string>* leaveOut = nullptr) const;
    static void writeRecord(const StoredForm& form, platform::plist::RecordSink& sink);
    XmlDocumentPtr toXmlDocument() const;

    // --- Fields -----------------------------------------------------------------------------------
    std::string name() const;
    void setName(std::string name);  // nothing is saved
    std::vector<PlaylistItemPtr> items() const;
    // The result of the last filterItemsWith(); none before the first filter.
    std::optional<std::vector<PlaylistItemPtr>> filteredItems() const;
    size_t count() const;
    int32_t channel1ItemIdx() const;
    void setChannel1ItemIdx(int32_t index);
    int32_t channel2ItemIdx() const;
    void setChannel2ItemIdx(int32_t index);

    // --- Entries ------------------------------------------------------------------------------------
    void addMediaItem(MediaItemPtr mediaItem);
    void addItem(PlaylistItemPtr item);
    // Removes that entry object. A deck position on it becomes -1; a deck position above it moves
    // down by one, so it stays on the same entry.
    void removeItem(const PlaylistItemPtr& item);
    // Removes every entry whose track has the same fileHash as the given track.
    void removeItems(const MediaItemPtr& mediaItem);
    // Moves an entry; the deck positions follow their entries; the library is saved.
    void moveItem(unsigned from, unsigned targetIndex);
    // First position of that entry object; -1 when absent.
    int getItemIndex(const PlaylistItemPtr& item) const;
    PlaylistItemPtr getItemAtIndex(int index) const;
    PlaylistItemPtr getChannel1PlaylistItem() const;
    PlaylistItemPtr getChannel2PlaylistItem() const;
    PlaylistItemPtr getPlaylistItemForChannel(int channel) const;
    PlaylistItemPtr getFirstInstanceOfMediaItem(const MediaItemPtr& mediaItem) const;
    // The first entry's square cover; the generic square cover for an empty playlist.
    platform::ImagePtr getSquareCoverImage() const;

    // --- Stepping -----------------------------------------------------------------------------------
    // position + delta, wrapping to the first entry past the end and to the last before the start;
    // -1 for an empty playlist.
    int changeIndex(int position, int delta) const;
    // The entry for skipping on a deck (the deck's position is not changed).
    PlaylistItemPtr getNextItem(int channel, int delta) const;
    // The entry for auto-mix on a deck, recorded as the deck's position: the entry after the one
    // the other deck holds, past entries holding the deck's own track (just heard) while the
    // playlist holds any other track. passingOver (the deck's own track cannot be played): the entry after
    // the deck's own one instead, skipping the other deck's entry once.
    PlaylistItemPtr getNextItemIdToAutoMixIn(int channel, int delta, bool passingOver = false);
    // The first entry after the one the other deck holds (after the deck's own when the other
    // holds none) whose track is not `avoid` nor, while another can be found, the deck's own
    // entry's track (it has just played to its end), recorded as the deck's position; none, and nothing
    // changed, when every entry holds that track.
    PlaylistItemPtr getNextItemToAutoMixInOtherThan(int channel, const MediaItemPtr& avoid);

    // --- Order and search ----------------------------------------------------------------------------
    // Reorders by a SortMode; the deck positions follow their entries. Nothing is saved or posted.
    void sort(int mode);
    // Entries whose title, or else artist, contains the text ignoring case; an empty or missing
    // text keeps the previous result.
    void filterItemsWith(const std::optional<std::string>& text);
    // The random source of the shuffle: seeded from the system unless a test seeds it.
    static void setShuffleSeed(uint64_t seed);

    // Asks the library to load the entry at the position onto the deck from the current playlist,
    // recording the position. Nothing for a position outside the list.
    void loadItemToChannel(unsigned position, int channel);

    // The playlist is (or was) one of a library's: from now on each change to what it stores
    // (entries, name, deck positions) counts as a change of the library (LibraryChanges.h). The
    // library marks each playlist it takes in; others (an artist's tracks, a screen's list)
    // change without costing it its skipped saves.
    void markInLibrary();

    // Plain helpers.
    std::string debug() const;
    PlaylistItemPtr getItemById(const std::string& fileHash) const;

protected:
    explicit Playlist(std::string name) : name_(std::move(name)) {}

private:
    void observeTrack(const MediaItemPtr& track);
    static void registerTrackObserver();  // the one "trackUpdated" observer, made at first use
    // initWithDict's entries taken in order: tracks[i] is entry i's track (null: a bad entry).
    void takeEntries(const platform::Value& list, const std::vector<const MediaItemPtr*>& tracks,
                     std::vector<PlaylistItemPtr>& entries, const std::function<void(std::string)>& report,
                     size_t& added);
    void forgetTrack(const MediaItemPtr& track);
    void post(const char* name);
    void followEntries(const PlaylistItemPtr& a, const PlaylistItemPtr& b);
    void changed();  // after a change to what it stores (library lock held)
    MediaItemPtr trackAt(int index) const;  // entry index's track; null outside the list (library lock held)

    std::vector<PlaylistItemPtr> items_;
    std::optional<std::vector<PlaylistItemPtr>> filteredItems_;
    std::string name_;
    // _mediaItemSet: entries per track object; a track is observed while it has entries here.
    std::unordered_map<const MediaItem*, std::pair<MediaItemPtr, int>> _mediaItemSet;
    int32_t channel1ItemIdx_ = -1;
    int32_t channel2ItemIdx_ = -1;
    // Keys of the stored form that this version does not know (another version's), as read: they
    // go back into the file as they were.
    platform::Value::Dict otherFields_;
    bool inLibrary_ = false;  // library lock
};
