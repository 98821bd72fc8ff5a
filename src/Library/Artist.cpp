/*
 * Keeps three things in step: the track list, the set of its hashes and, once someone has asked
 * for it, the playlist. Each method holds the library's recursive lock while it touches them.
 */
#include "Library/Artist.h"

#include <algorithm>

std::vector<MediaItemPtr> Artist::tracks() const {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    // A copy, so the caller can walk it after the lock is released.
    return tracks_;
}

bool Artist::addTrack(const MediaItemPtr& track) {
    if (!track) return false;
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    // Looked up by hash: comparing with every earlier track made the index of an artist of
    // many tracks ("Various Artists") take minutes.
    if (!hashes_.insert(track->fileHash()).second) return false;
    tracks_.push_back(track);
    if (playlist_) playlist_->addMediaItem(track);
    return true;
}

bool Artist::removeTrack(const MediaItemPtr& track) {
    if (!track) return false;
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    std::string hash = track->fileHash();
    if (!hashes_.count(hash)) return false;
    // Matched by hash, not by pointer: another item object with an equal hash removes the stored
    // one.
    auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const MediaItemPtr& t) { return t->fileHash() == hash; });
    if (it == tracks_.end()) return false;
    tracks_.erase(it);
    hashes_.erase(hash);
    if (playlist_) playlist_->removeItems(track);
    return true;
}

std::shared_ptr<ArtistPlaylist> Artist::playlist() {
    std::lock_guard<std::recursive_mutex> lock(Playlist::libraryLock());
    if (!playlist_) {
        playlist_ = ArtistPlaylist::init(artistName_);
        // Brings in the tracks added before the playlist existed; addTrack and removeTrack keep it
        // current afterwards.
        for (const auto& t : tracks_) playlist_->addMediaItem(t);
    }
    return playlist_;
}
