/*
 * Builds song records from library items, plain values or a saved dictionary, writes them back,
 * and works on the videos attached to them. getPlayableVideoUrl() sets playingVideo, which
 * getOtherVideos() then leaves out. The hash key is made on first request and also serves as the
 * identifier of a song without a library id. Sorting reorders the caller's list in place and does
 * not change the songs.
 */
#include "Videos/Song.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <random>

using platform::Date;
using platform::Value;

namespace {

// Keeps the artist filled where possible and avoids holding one name twice. Artist "" with album
// artist "B" gives artist "B" and no album artist; "A" with "B" keeps both; with neither, the
// artist is "".
void applyArtistRule(Song& s, std::optional<std::string> artist, std::optional<std::string> albumArtist) {
    if (artist && !artist->empty()) {
        s.artist = *artist;
        s.albumArtist = std::move(albumArtist);
    } else {
        s.artist = albumArtist.value_or("");
        s.albumArtist.reset();
    }
}

std::string dateText(const std::optional<Date>& d) {
    if (!d) return "(null)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d->unixTime());
    return buf;
}

}  // namespace

SongPtr Song::initWith(const platform::media::MediaLibraryItem& item) {
    auto s = init();
    s->title = item.title();
    // The music-library stand-in keeps no album artist apart from the artist.
    applyArtistRule(*s, item.artist(), std::nullopt);
    s->lastPlayed = item.properties().lastPlayedDate;
    s->iPodId = item.persistentID();
    s->playCount = item.properties().playCount;
    s->rating = item.properties().rating;
    return s;
}

// The artist is copied as it is, without applyArtistRule(). The hash key comes from the file, so
// getHashKey() does not build one from title and artist when the file supplies it.
SongPtr Song::initWithMediaItem(const MediaItem& item) {
    auto s = init();
    s->title = item.title();
    s->artist = item.artist();
    s->playCount = item.playCount();
    s->hashKey = item.fileHash();
    s->lastPlayed = item.dateLastPlayed();
    return s;
}

SongPtr Song::init(std::string title, std::optional<std::string> artist, std::optional<std::string> albumArtist,
                   std::optional<Date> lastPlayed, uint32_t rating, uint32_t playCount) {
    auto s = init();
    s->title = std::move(title);
    applyArtistRule(*s, std::move(artist), std::move(albumArtist));
    s->lastPlayed = lastPlayed;
    s->rating = rating;
    s->playCount = playCount;
    return s;
}

// Unset optional fields are left out, so fromDict() finds them absent again. The hash key, library
// id, playing video and justPlayed are not written; a restored song therefore gets its key from
// title and artist.
Value Song::toDict() const {
    Value d = Value::dict();
    d.set("title", title);
    d.set("artist", artist);
    if (albumArtist) d.set("albumArtist", *albumArtist);
    if (lastPlayed) d.set("lastPlayed", *lastPlayed);
    if (iTunesBuyUrl) d.set("buyUrl", *iTunesBuyUrl);
    d.set("rating", int64_t(rating));
    d.set("playCount", int64_t(playCount));
    if (videos && !videos->empty()) {
        Value list = Value::array();
        for (const auto& v : *videos) list.push(v->toDict());
        d.set("videos", std::move(list));
    }
    return d;
}

SongPtr Song::fromDict(const Value& d) {
    auto s = init();
    // A missing key and a value that is not a string both give nothing.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const Value* x = d.get(key);
        return x && x->asString() ? std::optional(*x->asString()) : std::nullopt;
    };
    s->title = text("title").value_or("");
    s->artist = text("artist").value_or("");
    s->albumArtist = text("albumArtist");
    if (const Value* x = d.get("lastPlayed")) s->lastPlayed = x->asDate();
    s->iTunesBuyUrl = text("buyUrl");
    // Clamped before narrowing, so that -1 becomes 0 and 5000000000 becomes 4294967295 instead of
    // wrapping round to 705032704.
    if (const Value* x = d.get("rating")) s->rating = uint32_t(std::clamp<int64_t>(x->intOr(0), 0, UINT32_MAX));
    if (const Value* x = d.get("playCount")) s->playCount = uint32_t(std::clamp<int64_t>(x->intOr(0), 0, UINT32_MAX));
    if (const Value* x = d.get("videos"); x && x->asArray()) {
        std::vector<YoutubeVideoPtr> list;
        // Entries that YoutubeVideo cannot read are skipped. If none remain, videos stays unset
        // rather than becoming an empty list.
        for (const Value& v : *x->asArray())
            if (auto video = YoutubeVideo::fromDict(v)) list.push_back(video);
        if (!list.empty()) s->videos = std::move(list);
    }
    return s;
}

// Title "A" and artist "B" give "A-B". The key is kept once made, so later changes to title or
// artist do not alter it.
std::string Song::getHashKey() {
    if (!hashKey) hashKey = title + "-" + artist;
    return *hashKey;
}

std::string Song::iPodIdString() {
    if (!iPodId) return getHashKey();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64, *iPodId);
    return buf;
}

// Compares ids, not pointers, so another record of the playing video is left out as well. While
// nothing is playing, the whole list is returned.
std::vector<YoutubeVideoPtr> Song::getOtherVideos() const {
    std::vector<YoutubeVideoPtr> out;
    if (!videos) return out;
    for (const auto& v : *videos)
        if (!playingVideo || v->videoId != playingVideo->videoId) out.push_back(v);
    return out;
}

std::optional<std::string> Song::thumbHtml(VideoFrame frame, bool* alreadyLoaded) {
    if (!videos || videos->empty()) return std::nullopt;
    const auto& first = videos->front();
    // Read before thumbHtmlString() is called, because the flag reports the state before this
    // request. Without videos the caller's flag is not written.
    if (alreadyLoaded) *alreadyLoaded = first->thumbHtml.has_value();
    return first->thumbHtmlString(frame);
}

std::string Song::description() const {
    char buf[64];
    // The fixed text takes 41 characters and each number at most 11, so with the terminator the 64
    // bytes are just enough. Longer labels need a larger buffer.
    std::snprintf(buf, sizeof buf, ", rating: %d, playCount: %d, dateLastPlayed: ", int(rating), int(playCount));
    return "title: " + title + ", artist: " + artist + ", albumArtist: " + albumArtist.value_or("(null)") + buf +
           dateText(lastPlayed);
}

std::optional<std::string> Song::getPlayableVideoUrl() {
    // Cleared first, so a song without videos does not keep the result of an earlier call.
    playingVideo.reset();
    if (!videos) return std::nullopt;
    for (const auto& v : *videos) {
        // Set before the address is known: if every video fails, playingVideo is still set, so
        // test the returned value for success.
        playingVideo = v;
        std::string url = v->getPlaybackUrl();
        if (!url.empty()) return url;
    }
    return std::nullopt;
}

void Song::sortSongsArray(std::vector<SongPtr>& songs, int order) {
    if (songs.empty() || order < 0 || order > 5) return;
    // Undated songs therefore come first in order 1 and last in order 2.
    auto played = [](const SongPtr& s) { return s->lastPlayed.value_or(Date::distantPast()).secondsSinceReferenceDate; };
    switch (order) {
        case 0: {
            // One generator per thread, seeded once, so concurrent shuffles share no state.
            static thread_local std::mt19937 rng{std::random_device{}()};
            std::shuffle(songs.begin(), songs.end(), rng);
            break;
        }
        case 1:
            // The stable sorts keep songs with equal keys in their previous order.
            std::stable_sort(songs.begin(), songs.end(), [&](const SongPtr& a, const SongPtr& b) { return played(a) < played(b); });
            break;
        case 2:
            std::stable_sort(songs.begin(), songs.end(), [&](const SongPtr& a, const SongPtr& b) { return played(a) > played(b); });
            break;
        case 3:
            std::stable_sort(songs.begin(), songs.end(), [](const SongPtr& a, const SongPtr& b) { return a->rating > b->rating; });
            break;
        case 4:
            std::stable_sort(songs.begin(), songs.end(), [](const SongPtr& a, const SongPtr& b) { return a->playCount < b->playCount; });
            break;
        case 5:
            std::stable_sort(songs.begin(), songs.end(), [](const SongPtr& a, const SongPtr& b) { return a->playCount > b->playCount; });
            break;
    }
}
