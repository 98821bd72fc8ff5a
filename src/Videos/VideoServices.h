// VideoServices: where the music-video module reaches the outside world, and the rules for the
// video ids that come back from it.
//
// Addresses are settings: a value set here (tests, the command line), else an environment
// variable, else an Info.plist key, else the service's public address.
//  - site address (ends with "/"): the pages that show or embed one video;
//    $QUORVANE_VIDEO_SITE_URL, Info.plist "VideoSiteURL".
//  - data feed address (no trailing "/"): the search feed; $QUORVANE_VIDEO_FEED_URL,
//    Info.plist "VideoFeedURL".
//  - music store feed address (no trailing "/"): the top-songs chart; $QUORVANE_MUSIC_STORE_URL,
//    Info.plist "MusicStoreFeedURL".
//
// Video ids come from feeds we do not control and end up inside HTML pages, file names and URLs,
// so every id is checked against [A-Za-z0-9_-]{1,64} before a record is kept.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace VideoServices {

std::string siteUrl();
std::string dataFeedUrl();
std::string musicStoreFeedUrl();
// "" restores the default order.
void setSiteUrl(std::string url);
void setDataFeedUrl(std::string url);
void setMusicStoreFeedUrl(std::string url);

// Feed replies larger than this are abandoned (a 50-entry reply is well under 1 MiB).
size_t maxReplyBytes();
void setMaxReplyBytes(size_t bytes);  // 0 restores the default

// YES for an id of 1 to 64 characters from [A-Za-z0-9_-].
bool isValidVideoId(std::string_view id);
// A stable key for caches that name files after a video: "v" and 16 hex digits (FNV-1a 64).
std::string cacheKeyForVideoId(std::string_view id);

}  // namespace VideoServices

#include <optional>
#include "platform/foundation/Value.h"

namespace VideoServices {
// Downloads a feed into a new temporary "<uuid>.xml" file, blocking and turning the calling
// thread's run loop, reads it back and deletes the file. Nothing when the download failed or the
// reply was longer than maxReplyBytes(); *error then says why.
std::optional<platform::Data> downloadReply(const std::string& url, std::string* error = nullptr);
}  // namespace VideoServices
