// PartyServerNetService: the names of the party protocol that both ends use (until the DJ's
// server lands here with them).
#pragma once

#include <string>

class PartyServerNetService {
public:
    static std::string netServiceType() { return "_kvr_wfp._tcp."; }
    static std::string netServiceDomain() { return "local."; }
    static std::string submitSongZipFieldName() { return "zipFile"; }
    static std::string submitSongAudioFieldName() { return "audioFile"; }
    static std::string submitSongRequestPath() { return "/submitSong"; }
    static std::string serverInfoRequestPath() { return "/serverInfo"; }
    static std::string currentPlaylistRequestPath() { return "/currentPlaylist"; }
    static std::string submitRatingRequestPath() { return "/submitRating"; }
};
