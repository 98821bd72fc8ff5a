// ArtistPlaylist: one artist's tracks, made by Artist on first request; never stored in
// "playlists.bin".
#pragma once

#include <memory>
#include <string>

#include "Library/Playlist.h"

// Answers fixed values to the questions about what may be done with an artist's playlist: it
// cannot be deleted, renamed, edited or added to by the user, and removing from it counts as
// destructive. The artist's name goes to the Playlist base.
class ArtistPlaylist : public Playlist {
public:
    explicit ArtistPlaylist(std::string artistName) : Playlist(std::move(artistName)) {}
    static std::shared_ptr<ArtistPlaylist> init(std::string artistName) {
        return std::make_shared<ArtistPlaylist>(std::move(artistName));
    }
    std::string className() const override { return "ArtistPlaylist"; }
    bool deletable() const override { return false; }
    bool renameable() const override { return false; }
    bool editable() const override { return false; }
    bool canUserAddTracks() const override { return false; }
    bool isRemoveDestructive() const override { return true; }
};
