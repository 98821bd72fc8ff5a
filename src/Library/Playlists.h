// Playlists: the library. Every track (MediaItem) by fileHash, every playlist, the current
// playlist from which the decks and auto-mix take their tracks, and an index of artists. It loads
// and saves "playlists.bin" in the documents folder, builds the default library when that file is
// missing or unreadable (an unreadable one is first kept aside as "playlists.bin.corrupt"), adds
// and deletes tracks, and is the one place through which a track is loaded onto a deck.
//
// Threads: one recursive lock, Playlist::libraryLock(), guards the library and all its playlists.
// Screens, imports and the confirmation alert use it on the main thread; the auto-mix refill
// (loadNextAutoMixMediaItem) comes from the mixer's work thread and party installs from the party
// server's thread. The mixer is asked whether a deck is audible before the lock is taken, so the
// lock is never held while waiting for the mixer. Saves are numbered snapshots: the file always
// ends with the newest state. Notifications ("trackAdded", "trackDeleted", "playlistAdded",
// "currPlaylistChanged", "channelTrackLoaded") are posted through Utils: delivered on the main
// thread, after the call has returned.
//
// Imports: the library is the destination of the imports it observes. A track enters the library
// when its audio is available (so a deck can take it at once) but is written to "playlists.bin"
// only when its import commits, after its analysis; a process killed in between leaves no record
// without its files. The import marks its files as staged before writing them and drops the mark
// once the record is saved, so cleanUpAfterInterruptedImports() removes at the next start exactly
// the files of staged names that no record lists. Nothing else is ever removed for being unlisted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Library/Artist.h"
#include "Library/ConfirmChannelPlayingAlert.h"
#include "Library/LibraryServices.h"
#include "Library/MediaItem.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlist.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

namespace platform::plist {
class PartialRead;
class BinaryEncoding;
}

class Playlists;
using PlaylistsPtr = std::shared_ptr<Playlists>;

class Playlists : public platform::Object, public ::AlertViewDelegate, public ImportDestination {
public:
    static constexpr const char* kDataFileName = "playlists.bin";
    static constexpr const char* kTrackAdded = "trackAdded";
    static constexpr const char* kTrackDeleted = "trackDeleted";
    static constexpr const char* kPlaylistAdded = "playlistAdded";
    static constexpr const char* kCurrPlaylistChanged = "currPlaylistChanged";
    static constexpr const char* kChannelTrackLoaded = "channelTrackLoaded";
    static constexpr int kNoChannel = 1000;
    // Tracks that party guests sent are kept this long after they entered the library.
    static constexpr double kSharedTrackLifetimeSec = 60.0 * 60.0 * 8.0;

    // Playlists::init: empty, no special playlists.
    static PlaylistsPtr init();
    ~Playlists() override;
    std::string className() const override { return "Playlists"; }

    // The library that the settings store owns (QuorvaneAppDelegate::playlists); none while it is
    // still loading. Any thread.
    static PlaylistsPtr appPlaylists();
    static void setAppPlaylists(PlaylistsPtr playlists);
    // Lets the settings store make, load, save and ask the library (UserData's library hooks).
    // Call before the first UserData::userData().
    static void installInUserData();
    // From now on a settings save asks the library's save thread for the library's save
    // (requestSave) instead of writing it on the caller's thread; UserData::saveAtExit still
    // writes it at once. For the running application, after installInUserData().
    static void leaveSettingsSavesToTheSaveThread();
    // Where the default library finds the settings store's former playlist; default
    // UserData::userData()->playlist(). Tests.
    static void setFormerPlaylistSource(std::function<std::vector<MediaItemPtr>()> source);

    // --- File ---------------------------------------------------------------------------------------
    // Reads "playlists.bin". Every part that cannot be read is reported in the log; when anything
    // was dropped, the file is first kept aside as "playlists.bin.corrupt" (or ".corrupt.2" ...,
    // never over an earlier copy) so that the save that follows loses nothing. A damaged file
    // keeps every track that could be read, and "All Songs" lists them all. A key that a damaged
    // byte renamed (the file keeps each key's text once) is read from the renamed entry, and said;
    // keys of another version are kept as read and written back.
    void load();
    void createDefaultPlaylists();
    // Writes the library, without the tracks of imports still under way. A file the user made
    // read-only is left as it is (said once); a failed write is logged once with its reason.
    bool save();
    // Asks the library's own save thread for a save and returns at once: the mixer's threads never
    // serialise the library nor write files. Requests that arrive while a save is being made are
    // coalesced into one more save; a save() made meanwhile answers them too. The first request
    // of a window's start is written once its first frame is shown (3 s at most). Any thread.
    void requestSave();
    // Waits until every requested save has been written (exit, tests). The library's destructor
    // does the same, so a requested save is never lost.
    void flushRequestedSaves();
    // Saves the save thread has written (tests, diagnostics).
    uint64_t requestedSavesWritten() const;
    std::string dataFilePath() const;
    // At start-up (a window's: once its first frame is shown): removes what an interrupted import or install left
    // behind (the files of a name marked as staged that no track uses, stale marks, temporary
    // files of writes that never finished) and reports it. Tracks whose audio file is not there
    // are kept (the decks pass over them; they play once it is back) and reported in one line.
    // Audio in the tracks folder that no track lists is kept and reported. When the library was
    // not read whole (a damaged "playlists.bin"), nothing is removed at all, and that is said.
    void cleanUpAfterInterruptedImports();
    // When the load found the tracks folder away (missing, not a folder, unreadable) while the
    // library has tracks there: why ("is missing", "cannot be read: ..."), and the library is
    // then left as it is until the folder is back. "" otherwise. Any thread.
    std::string tracksFolderAway() const;
    // When the last load could not read "playlists.bin" whole (in part: a damaged key, a field it
    // cannot take): what was wrong and where the file as read was kept, for the first screen to
    // say. "" otherwise. Any thread.
    std::string loadDamage() const;
    // Whether a track of the library has its files in the tracks folder (not a built-in one).
    // Any thread.
    bool holdsTracksInTracksFolder() const;

    // --- Fields -----------------------------------------------------------------------------------
    MediaItemMap mediaItems() const;
    size_t trackCount() const;  // without copying the tracks
    std::vector<PlaylistPtr> items() const;
    std::vector<PlaylistPtr> userCreatedItems() const;
    PlaylistPtr currentPlaylist() const;
    PlaylistPtr allTracks() const;
    PlaylistPtr myPlaylist() const;
    PlaylistPtr partyPlaylist() const;
    PlaylistPtr iPodImportSelection() const;
    std::vector<ArtistPtr> filteredArtists() const;

    // --- Tracks -------------------------------------------------------------------------------------
    // Any thread (the library's lock, held for the one look-up).
    MediaItemPtr getMediaItemForFileHash(const std::string& fileHash) const;
    // NO (and nothing but the analytics event) for a known fileHash. saveAtOnce NO leaves the
    // save to the save thread (requestSave): a track a peer sends costs the sender's connection no
    // write of the whole library, and many arriving together are written together.
    bool addMediaItem(MediaItemPtr mediaItem, bool saveAtOnce = true);
    // Drops the track's staging mark (MediaItem::endStaging) once a save holding its record has
    // been written, and asks for that save: its files are the track's from then on. A track that
    // has left the library meanwhile keeps whatever its deletion left. Any thread.
    void endStagingOnceSaved(const MediaItemPtr& track);
    // Moves the entries of the given tracks to the end of All Songs and of the current playlist,
    // in the order given (imports that end in any order are listed in a stable one).
    void moveTracksToEndInOrder(const std::vector<MediaItemPtr>& tracks);
    void deleteMediaItem(const MediaItemPtr& mediaItem);
    void deleteAllMediaItems();
    // Deletes the files of records that leave the library (or never entered it), but no file
    // that a record of the library still names (TrackFileNames): every deletion of a track's
    // files goes through here.
    void deleteFilesNoRecordNames(const std::vector<MediaItemPtr>& leaving);
    // Removes an entry; from "All Songs" it deletes the track everywhere.
    void removeItem(const PlaylistPtr& playlist, const PlaylistItemPtr& item);

    // --- Playlists ----------------------------------------------------------------------------------
    bool addPlaylist(const PlaylistPtr& playlist, bool save);
    void deletePlaylist(const PlaylistPtr& playlist);
    PlaylistPtr getPlaylist(const std::string& name) const;
    bool playlistExits(const std::string& name) const;
    std::vector<PlaylistPtr> getAddablePlaylists() const;
    // Makes it current when it differs: saves and posts "currPlaylistChanged".
    void setNewCurrentPlaylist(const PlaylistPtr& playlist);
    // Plain replacement: no save, no notification.
    void setCurrentPlaylist(const PlaylistPtr& playlist);

    // --- Decks ----------------------------------------------------------------------------------------
    // Loads the entry's track onto the deck (0 A, 1 B): asks first when confirm is YES and the deck
    // can be heard; records the entry's position when asked; counts the play; posts
    // "channelTrackLoaded". Main thread, or the mixer's thread for the auto-mix refill.
    void loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, const PlaylistPtr& playlist,
                                bool updatePlaylistIndex, bool andCopyChannelState, bool confirm);
    void loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, const PlaylistPtr& playlist,
                                bool updatePlaylistIndex, bool andCopyChannelState);
    void loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, const PlaylistPtr& playlist,
                                bool updatePlaylistIndex);
    // From the current playlist.
    void loadMediaItemToChannel(int channel, const PlaylistItemPtr& item, bool updatePlaylistIndex);
    // The confirmation alert's answer (main thread).
    void alertView(const std::shared_ptr<ConfirmChannelPlayingAlert>& alertView, int clickedButtonAtIndex) override;
    // The mixer start-up's load of the current playlist onto both decks: deck A its entry (else the
    // first), deck B the entry after its own (else after deck A's), never deck A's entry when the
    // playlist has another.
    void loadCurrentPlaylistItemsToMixer();
    MediaItemPtr skipMediaItem(int channel, int delta);
    // Auto-mix refill of the deck it faded away from; the mixer's work thread. passingOver: the
    // deck's track cannot be played and is replaced by the entry after it.
    MediaItemPtr loadNextAutoMixMediaItem(int channel, bool passingOver = false);
    // A forced mix's refill of a deck that holds nothing to mix into (the track the other deck
    // plays, or nothing): the next entry of the current playlist with another track; none (and
    // nothing loaded) when the playlist holds no other track. The mixer's work thread.
    MediaItemPtr loadNextDifferentAutoMixMediaItem(int channel, const MediaItemPtr& avoid);
    void unloadMediaItemFromChannel(int channel);
    // A deck took a track without the playlist (a new track put on an empty deck): when that deck
    // has no entry in the current playlist, the first entry holding the track becomes its entry,
    // so that the track after it is the next one (and not the track again). Main thread.
    void noteChannelTrack(int channel, const MediaItemPtr& track);
    void unloadChannel1MediaItem() { unloadMediaItemFromChannel(0); }
    void unloadChannel2MediaItem() { unloadMediaItemFromChannel(1); }
    void notifyUnloadMediaItemFromChannel(int channel);
    MediaItemPtr getMediaItemForChannel(int channel) const;
    MediaItemPtr getChannel1MediaItem() const { return getMediaItemForChannel(0); }
    MediaItemPtr getChannel2MediaItem() const { return getMediaItemForChannel(1); }
    void onMediaItemWillbeDeleted(const MediaItemPtr& mediaItem);
    // Alerts waiting for an answer (tests, diagnostics).
    size_t pendingAlertCount() const;

    // --- Artists --------------------------------------------------------------------------------------
    std::vector<ArtistPtr> getArtists();
    void filterArtists(const std::optional<std::string>& text);
    std::string numOfArtistsDispText();
    std::string numOfPlaylistsDispText() const;
    std::string numOfUserCreatedPlaylistsDispText() const;

    // --- Import sessions ----------------------------------------------------------------------------
    void observeMediaImporter(const MediaItemImporterPtr& importer);
    void stopObservingMediaImporter(const platform::Object* importer);
    void onImportedAudioAvailable(const platform::Notification& notification);
    void onImportDone(const platform::Notification& notification);
    // Starts again, on the main run loop, the imports of the music-library songs (by persistent
    // id) whose imports a run left unfinished (killed, or ended while they ran): a song the library
    // holds by now, or the music folder no longer does, is said so and left.
    void importMusicLibrarySongsAgain(std::vector<uint64_t> songs);
    void startMusicLibraryImportsAgain(const std::vector<uint64_t>& songs);
    // ImportDestination: imports observed by the library store their records through these.
    MediaItemPtr mediaItemWithContentHash(const std::string& contentHash) const override;
    bool mayHoldContentOfSize(uint64_t bytes) const override;
    Commit commitImportedMediaItem(const MediaItemPtr& item) override;

    bool validate() const { return true; }

    // A file as the file system tells it apart (device, inode, size, modification and change
    // times).
    struct FileIdentity {
        uint64_t device = 0, inode = 0;
        int64_t size = 0, modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
        bool operator==(const FileIdentity&) const = default;
    };

private:
    Playlists() = default;
    void resetLocked();
    // takeListing() answers the tracks folder's names as listed beside the file's read (nullopt:
    // not listed, the load lists it itself); asked once, before the records' label files are made.
    bool loadFromFileLocked(const platform::Value& root, const platform::plist::PartialRead* file,
                            std::vector<std::string>& problems,
                            const std::function<std::optional<std::vector<std::string>>()>& takeListing);
    // Tracks whose audio the tracks folder lacks (with their places in the file) whose names a
    // damaged byte changed, as far as the folder tells: one line each in problems.
    void noteDamagedAudioNames(const std::vector<std::pair<size_t, MediaItemPtr>>& lacking,
                               std::vector<std::string>& problems);
    // After a damaged file: every track in "All Songs" (made when the file named none).
    void gatherTracksAfterDamageLocked(bool playlistsUnreadable);
    // The tracks folder is missing or cannot be listed ("trouble" says how): when the library
    // has tracks there, the file is left as it is and not saved; otherwise the folder is made.
    void keepWhileTracksFolderAwayLocked(const std::string& folder, const std::string& trouble);
    // Party guests' songs of an earlier party, dropped by the load: their files go, unless the
    // tracks folder is away or the library was not read whole (a record lost may name them).
    void deleteExpiredPartyTracksLocked(const std::string& tracksAway);
    // Takes out of a playlist's reading problems its entries of the party songs the load dropped.
    // library: the tracks the load keeps, by hash.
    void dropEntriesOfExpiredPartyTracks(const platform::Value& playlist, const MediaItemIndex& library,
                                         std::vector<std::string>& problems) const;
    void reportTracksWithoutAudio(const std::string& tracksFolder, const std::vector<std::string>& names,
                                  const std::vector<MediaItemPtr>& tracks);
    // The clean-up over the tracks folder's names (sorted); none: it lists the folder itself.
    // keepChangedSince: files changed at or after it are left alone (the clean-up runs after this
    // run's own writes may have begun).
    void cleanUpAfterInterruptedImports(std::optional<std::vector<std::string>> listed,
                                        const struct timespec* keepChangedSince = nullptr);
    void buildArtistsLocked();
    // Puts a track under its artist in the index (which exists), "Unknown Artist" for none.
    void addToArtistLocked(const MediaItemPtr& track);
    PlaylistsPtr self() { return std::static_pointer_cast<Playlists>(shared_from_this()); }
    static void logSongEvent(const char* event, const MediaItemPtr& track);

    MediaItemMap mediaItems_;
    std::vector<PlaylistPtr> items_;
    std::vector<PlaylistPtr> userCreatedItems_;
    std::string dataFilePath_;
    PlaylistPtr currentPlaylist_;
    PlaylistPtr allTracks_, myPlaylist_, partyPlaylist_, iPodImportSelection_;
    std::optional<std::map<std::string, ArtistPtr>> mapArtists_;
    std::vector<ArtistPtr> filteredArtists_;
    std::set<ConfirmChannelPlayingAlertPtr> pendingAlerts_;

    std::mutex importersMutex_;  // the importer set's own lock (sessions register from their threads)
    std::map<const platform::Object*, MediaItemImporterPtr> _setMediaImporters;
    // The record each import session added to the library, so that a failed import removes only
    // that record and never an older track with the same hash.
    std::map<const platform::Object*, MediaItemPtr> importAdded_;
    // Observes the ends of the imports started again (the library's own observing of an import
    // goes at its end, before the others hear of it).
    char importsAgainObserver_ = 0;

    // Records of imports still under way: in the library (decks may play them) but not saved
    // until their import commits. Library lock.
    std::set<MediaItemPtr> pendingImports_;
    // Installed tracks whose staging mark goes once a save holding them is written. Library lock.
    std::vector<MediaItemPtr> stagedUntilSaved_;
    // Not saved over: a damaged file that could not be kept aside, a file the user made
    // unreadable, a library whose tracks folder is away.
    bool keepFileAsIs_ = false;
    // Why the tracks folder, which holds tracks of the library, was away at the load. Library lock.
    std::string tracksFolderAway_;
    std::string loadDamage_;  // library lock
    // The stored library was read without losing anything (or there was none): only then can the
    // start-up clean-up tell which staged files no record lists.
    bool readWhole_ = true;
    bool saveFailureReported_ = false;  // save lock
    // The load changed what it read (a record given an identity, a party guest's old song
    // dropped, a special playlist added or left out): the file no longer holds the library.
    bool alteredOnLoad_ = false;  // library lock
    // Keys that every record holds which no record of the file read holds (each renamed by damage
    // where the file keeps it once for all): between the reading of the records and the load's end.
    std::vector<std::string> keysNoRecordHolds_;
    // Keys of the file's top dictionary that this version does not know, as read: written back as
    // they were. Library lock.
    platform::Value::Dict otherStoredFields_;
    std::vector<MediaItemPtr> expiredPartyTracks_;  // between reading the records and the load's end
    // The tracks folder as the load listed it before reading the records, for the start-up
    // clean-up right after the load (a large library's folder was listed twice). The files the
    // load itself writes, moves in or removes meanwhile are all of tracks it keeps or drops: the
    // clean-up leaves the former alone and asks the file system before it removes anything.
    // Kept only for that clean-up (the start through the settings store), not by every load.
    bool keepTracksListingForCleanUp_ = false;
    std::optional<std::vector<std::string>> tracksListedAtLoad_;  // library lock

    // The file as the last save wrote it (or the load read it whole and unchanged): the change
    // count its library was taken at, where it is and which file it was. A save finding the same
    // count and the same file there has nothing to write. Its own small lock, taken under the
    // library's lock, never held across a write.
    struct StoredFile {
        uint64_t changeCount = 0;
        std::string path;
        FileIdentity identity;
    };
    bool fileHoldsLibraryAt(const std::string& path, uint64_t changes);
    // Writes an encoded snapshot unless a newer one is on disk already; whether the file holds it.
    bool writeSnapshot(const std::string& path, platform::plist::BinaryEncoding& encoding, uint64_t sequence,
                       uint64_t changes);
    std::mutex storedMutex_;
    std::optional<StoredFile> stored_;  // storedMutex_

    std::mutex saveMutex_;           // one write at a time; taken after the library's lock only
    uint64_t saveSequence_ = 0;      // snapshots made (library lock)
    uint64_t writtenSequence_ = 0;   // newest snapshot on disk (save lock)

    // The save thread: started by the first request, stopped (after the last request is written)
    // by the destructor. Lock order: the library's lock, then saverMutex_; never the other way.
    void saverLoop();
    // save() without handing the memory it let go back to the system; *encoded says whether a
    // snapshot was encoded (and memory let go).
    bool saveKeepingFreedMemory(bool& encoded);
    mutable std::mutex saverMutex_;
    std::condition_variable saverWake_;   // a request, or stop
    std::condition_variable saverIdle_;   // nothing requested and nothing being written
    bool saveRequested_ = false;           // saverMutex_
    bool saverBusy_ = false;               // saverMutex_
    bool saverStop_ = false;               // saverMutex_
    uint64_t requestedSavesWritten_ = 0;   // saverMutex_
    // While held, requests wait and are made once at the release (steps that change the library
    // a few times in a row are written in one save). saverMutex_
    int requestsHeld_ = 0;
    bool requestHeldBack_ = false;
    class SaveRequestsHeld;
    // The save thread's first save waits until then (a window's start: its first frame); zero:
    // no wait. saverMutex_
    std::chrono::steady_clock::time_point saverHeldUntil_{};
    void releaseSaverHold();
    std::thread saver_;
};
