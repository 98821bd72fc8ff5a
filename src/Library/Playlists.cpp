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
#include "platform/foundation/StoredKeys.h"
#include "platform/foundation/Strings.h"
#include "platform/media/MediaLibrary.h"

using platform::Value;

namespace {

using library_store::kImportDone;
using library_store::kImportedAudioAvailable;

std::mutex gAppMutex;
PlaylistsPtr gAppPlaylists;
std::function<std::vector<MediaItemPtr>()> gFormerPlaylist;

std::string countText(size_t n, const char* none, const char* one, const char* many) {
    if (n == 0) return none;
    if (n == 1) return one;
    return std::to_string(n) + " " + many;
}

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
        if (mapArtists_) addToArtistLocked(track);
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

void Playlists::addToArtistLocked(const MediaItemPtr& track) {
    // A track without an artist (a package or a stored record may have none) is listed under the
    // name the imports give such tracks, not under a blank row.
    std::string name = track->artist();
    if (name.find_first_not_of(" \t\r\n") == std::string::npos) name = "Unknown Artist";
    auto& artist = (*mapArtists_)[name];
    if (!artist) artist = Artist::initWithArtistName(name);
    artist->addTrack(track);
}

void Playlists::buildArtistsLocked() {
    if (mapArtists_) return;
    mapArtists_.emplace();
    for (const auto& [hash, track] : mediaItems_) addToArtistLocked(track);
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
