// AllTracks: the "All Songs" playlist: every track of the library. Removing an entry
// deletes the track from the library.
#pragma once

#include <memory>
#include <string>

#include "Library/Playlist.h"

class AllTracks : public Playlist {
public:
    AllTracks() : Playlist(defaultName()) {}
    static std::shared_ptr<AllTracks> init() { return std::make_shared<AllTracks>(); }
    // The class operation `name`.
    static std::string defaultName() { return "All Songs"; }
    std::string className() const override { return "AllTracks"; }
    std::string description() const override { return "All songs available for mixing"; }
    bool deletable() const override { return false; }
    bool renameable() const override { return false; }
    bool canUserAddTracks() const override { return false; }
    bool isRemoveDestructive() const override { return true; }
};
