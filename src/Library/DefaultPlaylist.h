// DefaultPlaylist: the "My Playlist" playlist that every library starts with; editable, not
// deletable.
#pragma once

#include <memory>
#include <string>

#include "Library/Playlist.h"

class DefaultPlaylist : public Playlist {
public:
    DefaultPlaylist() : Playlist(defaultName()) {}
    static std::shared_ptr<DefaultPlaylist> init() { return std::make_shared<DefaultPlaylist>(); }
    // The class operation `name`.
    static std::string defaultName() { return "My Playlist"; }
    std::string className() const override { return "DefaultPlaylist"; }
    std::string description() const override { return "Auto-created editable playlist"; }
    bool deletable() const override { return false; }
    bool renameable() const override { return false; }
};
