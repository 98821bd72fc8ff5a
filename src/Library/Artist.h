// Artist: the artist record of the library screens: a name, its tracks, and a playlist of them
// made on first request. The library makes, fills and empties these records.
//
// Threads: guarded by the library's lock (Playlist::libraryLock()).
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Library/ArtistPlaylist.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Object.h"

class Artist;
using ArtistPtr = std::shared_ptr<Artist>;

class Artist : public platform::Object {
public:
    explicit Artist(std::string artistName) : artistName_(std::move(artistName)) {}
    static ArtistPtr initWithArtistName(std::string artistName) { return std::make_shared<Artist>(std::move(artistName)); }
    std::string className() const override { return "Artist"; }

    const std::string& artistName() const { return artistName_; }
    std::vector<MediaItemPtr> tracks() const;
    // NO when a track with the same fileHash is there already; else appends it (and to the
    // playlist, when made).
    bool addTrack(const MediaItemPtr& track);
    // NO when no track with that fileHash is there; else removes it (and its playlist entries).
    bool removeTrack(const MediaItemPtr& track);
    // The artist's tracks as a playlist, made on first request.
    std::shared_ptr<ArtistPlaylist> playlist();

private:
    std::string artistName_;
    std::vector<MediaItemPtr> tracks_;
    std::unordered_set<std::string> hashes_;  // of tracks_
    std::shared_ptr<ArtistPlaylist> playlist_;
};
