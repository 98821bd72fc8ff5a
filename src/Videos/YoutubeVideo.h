// YoutubeVideo: one video of the outside video service as its feeds describe it, with the rule
// that decides whether it belongs to a song, its display texts, its sort comparisons and the two
// HTML pages that embed it in a web view.
//
// Threads: a record. Feeds fill it on the thread that reads them; once it is in the store it is
// read on the main thread. `mp4Url` alone may be read and written from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Videos/Thumbnail.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class Song;
class YoutubeVideo;
using YoutubeVideoPtr = std::shared_ptr<YoutubeVideo>;

// A frame in points (32-bit floats, as the platform's geometry).
struct VideoFrame {
    float x = 0, y = 0, width = 0, height = 0;
};

class YoutubeVideo : public platform::Object {
public:
    static YoutubeVideoPtr init() { return std::make_shared<YoutubeVideo>(); }
    std::string className() const override { return "YoutubeVideo"; }

    // The "videos.dat" record. fromDict: a record without a valid "videoId" gives none.
    platform::Value toDict() const;
    static YoutubeVideoPtr fromDict(const platform::Value& dict);

    // YES when text occurs in the title, ignoring letter case and diacritics.
    bool titleContainsString(const std::string& text) const;
    bool matchWithSong(const Song& song) const;

    // The embed pages; the first one made is kept in thumbHtml and returned for every later call.
    std::string thumbHtmlString(VideoFrame frame);
    std::string thumbHtmlStringEx(VideoFrame frame);

    std::string durationString() const;
    std::string likesString() const;
    std::string ratingString() const;
    std::string viewsString() const;

    // -1 ascending, 0 same, 1 descending (receiver against other).
    int compareByTitle(const YoutubeVideo& other) const;
    int compareByDurationAsc(const YoutubeVideo& other) const;
    int compareByDurationDesc(const YoutubeVideo& other) const;
    int compareByViewsCountDesc(const YoutubeVideo& other) const;
    int compareByViewsCountAsc(const YoutubeVideo& other) const;
    int compareByFavesCountAsc(const YoutubeVideo& other) const;
    int compareByFavesCountDesc(const YoutubeVideo& other) const;
    int compareByRatingCountAsc(const YoutubeVideo& other) const;
    int compareByRatingCountDesc(const YoutubeVideo& other) const;

    // The watch address on the video service's site; also stored as mp4Url.
    std::string getPlaybackUrl();
    std::optional<std::string> mp4Url() const;
    void setMp4Url(std::optional<std::string> url);

    std::string videoId;
    std::string title;
    std::string desc;
    std::optional<std::string> songTitle;
    uint32_t viewsCount = 0;
    uint32_t faveCount = 0;
    uint32_t duration = 0;  // seconds
    float rating = 0;       // 0..5
    uint32_t numRates = 0;
    ThumbnailPtr largeThumbnail;
    ThumbnailPtr smallThumbnail;
    std::optional<platform::Date> datePublished;
    std::string category;
    std::optional<std::string> thumbHtml;
    std::vector<std::string> alternativeVideos;
    bool runtimeOnly = false;
    // Keys of the stored form that this version does not know (another version's), as read.
    platform::Value::Dict otherFields;

private:
    mutable std::mutex mp4Mutex_;
    std::optional<std::string> mp4Url_;
};
