// PartyPlaylist: the "WiFi Party" playlist holding the songs that party guests sent.
#pragma once

#include <memory>
#include <string>

#include "Library/Playlist.h"

class PartyPlaylist : public Playlist {
public:
    PartyPlaylist() : Playlist(defaultName()) {}
    static std::shared_ptr<PartyPlaylist> init() { return std::make_shared<PartyPlaylist>(); }
    // The class operation `name`.
    static std::string defaultName() { return "WiFi Party"; }
    std::string className() const override { return "PartyPlaylist"; }
    std::string description() const override { return "User created playlist"; }
    bool deletable() const override { return false; }
    bool renameable() const override { return false; }
};
