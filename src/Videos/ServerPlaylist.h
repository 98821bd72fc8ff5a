// ServerPlaylist: a channel of the product's web service, a playlist whose videos come from a
// feed and that refills itself from it whenever it is opened.
//
// beginLoadingVideos() blocks and belongs on a background thread; loads of one playlist run one
// after the other. The new id list is built aside and handed to the store in one step, so the
// screens never see a half-loaded channel, and a feed that cannot be trusted (not well-formed,
// too long, unusable ids) changes nothing. "svpnva" (object: the playlist, value: the video)
// follows for each video, then "svppd" (object: the playlist).
#pragma once

#include <mutex>
#include <string>

#include "Videos/VideoPlaylist.h"

class ServerPlaylist;
using ServerPlaylistPtr = std::shared_ptr<ServerPlaylist>;

class ServerPlaylist : public VideoPlaylist {
public:
    static constexpr const char* kVideoAddedNotification = "svpnva";
    static constexpr const char* kLoadDoneNotification = "svppd";

    static ServerPlaylistPtr init(std::string playlistUrl);
    std::string className() const override { return "ServerPlaylist"; }
    bool isServerPlaylist() const override { return true; }

    platform::Value toDict() const override;
    static ServerPlaylistPtr fromDict(const platform::Value& dict);

    void beginLoadingVideos();
    // After the last load: whether the feed was refused, and why.
    bool feedParsingError() const { return feedParsingError_; }

    std::string playlistUrl;
    std::string thumbnailUrl;

private:
    std::recursive_mutex lock_;
    bool feedParsingError_ = false;
};
