// Song: a song for which videos are looked for, from the music library, the application's own
// library or the music store's chart.
//
// Threads: a record. A scan fills it on its thread and hands it over by notification; nothing
// touches it on the scan's thread afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/MediaItem.h"
#include "Videos/YoutubeVideo.h"
#include "platform/foundation/Object.h"
#include "platform/media/MediaLibraryItem.h"

class Song;
using SongPtr = std::shared_ptr<Song>;

class Song : public platform::Object {
public:
    static SongPtr init() { return std::make_shared<Song>(); }
    // A music-library item; the album artist stands in for an empty artist.
    static SongPtr initWith(const platform::media::MediaLibraryItem& item);
    static SongPtr initWithMediaItem(const MediaItem& item);
    static SongPtr init(std::string title, std::optional<std::string> artist, std::optional<std::string> albumArtist,
                        std::optional<platform::Date> lastPlayed, uint32_t rating, uint32_t playCount);
    std::string className() const override { return "Song"; }

    platform::Value toDict() const;
    static SongPtr fromDict(const platform::Value& dict);

    std::string getHashKey();
    std::string iPodIdString();
    std::vector<YoutubeVideoPtr> getOtherVideos() const;
    // Nothing without videos; else the first video's page, with *alreadyLoaded telling whether it
    // had one before.
    std::optional<std::string> thumbHtml(VideoFrame frame, bool* alreadyLoaded);
    std::string description() const;
    const std::optional<std::vector<YoutubeVideoPtr>>& getVideos2() const { return videos; }
    // Tries the videos in order; the last one tried becomes playingVideo. Nothing without videos.
    std::optional<std::string> getPlayableVideoUrl();

    // Orders 0 (shuffle) to 5; anything else leaves the list as it is. Songs without a
    // last-played date count as played at the distant past.
    static void sortSongsArray(std::vector<SongPtr>& songs, int order);

    std::string title;
    std::string artist;
    std::optional<std::string> albumArtist;
    uint32_t playCount = 0;
    std::optional<platform::Date> lastPlayed;
    uint32_t rating = 0;
    YoutubeVideoPtr playingVideo;
    std::optional<std::vector<YoutubeVideoPtr>> videos;
    std::optional<uint64_t> iPodId;
    bool justPlayed = false;
    std::optional<std::string> hashKey;
    std::optional<std::string> iTunesBuyUrl;
};
