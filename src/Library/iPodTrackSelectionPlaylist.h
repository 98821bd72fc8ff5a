// iPodTrackSelectionPlaylist: the "iPod Tracks" entry of the playlist list. It holds no tracks;
// choosing it opens the import of music-library songs.
#pragma once

#include <memory>
#include <string>

#include "Library/Playlist.h"

class iPodTrackSelectionPlaylist : public Playlist {
public:
    iPodTrackSelectionPlaylist() : Playlist(defaultName()) {}
    static std::shared_ptr<iPodTrackSelectionPlaylist> init() { return std::make_shared<iPodTrackSelectionPlaylist>(); }
    // The class operation `name`.
    static std::string defaultName() { return "iPod Tracks"; }
    std::string className() const override { return "iPodTrackSelectionPlaylist"; }
    std::string description() const override { return "All songs on your iPod available for importing"; }
    bool deletable() const override { return false; }
    bool renameable() const override { return false; }
    bool canUserAddTracks() const override { return false; }
    // Removing an entry here takes it off this list only: the library deletes a track only when
    // it is removed from "All Songs" (Playlists::removeItem), and the screens must not ask to
    // "delete this song from all playlists and the App" for a removal that deletes nothing.
    bool isRemoveDestructive() const override { return false; }
    bool isiPodSelection() const override { return true; }
    std::string numberOfItemsDispText() const override { return "Import more tracks from your iPod"; }
};
