/*
 * Holds a named list of video ids and turns it into a stored dictionary and back. A playlist
 * starts from init, fromDict fills it through readCommonFields, and toDict writes the same keys
 * along with the unknown ones kept from reading, so those survive a rewrite. Moving and shuffling
 * touch the ids alone, while the other sorts resolve them through the shared VideoPlaylistsManager
 * and hold its lock meanwhile. Changes stay in memory until the manager saves.
 */
#include "Videos/VideoPlaylist.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "Videos/VideoPlaylistsManager.h"
#include "platform/foundation/StoredKeys.h"

using platform::Value;

namespace {
// The keys of a playlist's stored form, a channel playlist's too.
constexpr std::string_view kStoredKeys[] = {"id",  "name", "desc", "date", "ucreated", "videos",
                                                     "serverPlaylist", "url", "turl"};
}  // namespace

VideoPlaylistPtr VideoPlaylist::init() {
    auto p = std::make_shared<VideoPlaylist>();
    p->dateLastUpdated = platform::Date::now();
    return p;
}

Value VideoPlaylist::toDict() const {
    Value d = Value::dict();
    if (!uniqueId.empty()) d.set("id", uniqueId);
    d.set("name", name);
    d.set("desc", desc);
    d.set("date", dateLastUpdated);
    d.set("ucreated", userCreated);
    Value ids = Value::array();
    for (const auto& id : videos) ids.push(id);
    d.set("videos", std::move(ids));
    // A kept key is added only where nothing above has set it, so it cannot replace a current
    // value.
    for (const auto& [key, value] : otherFields)
        if (!d.get(key)) d.set(key, value);
    return d;
}

// A missing or wrongly typed text becomes empty, while a missing date or flag leaves what the
// object already has, which for a new playlist is the date set by init.
void VideoPlaylist::readCommonFields(const Value& d) {
    auto text = [&](const char* key) {
        const Value* x = d.get(key);
        return x && x->asString() ? *x->asString() : std::string();
    };
    uniqueId = text("id");
    name = text("name");
    desc = text("desc");
    if (const Value* x = d.get("date"))
        if (auto date = x->asDate()) dateLastUpdated = *date;
    if (const Value* x = d.get("ucreated")) userCreated = x->boolOr(false);
    videos.clear();
    // Entries that are not text are passed over, and so are repeats: a, b, a is read as a, b.
    if (const Value* x = d.get("videos"); x && x->asArray())
        for (const Value& id : *x->asArray())
            if (id.asString() && std::find(videos.begin(), videos.end(), *id.asString()) == videos.end())
                videos.push_back(*id.asString());
    otherFields = platform::storedkeys::others(d, kStoredKeys);
}

VideoPlaylistPtr VideoPlaylist::fromDict(const Value& d) {
    auto p = init();
    p->readCommonFields(d);
    if (p->name.empty()) return nullptr;
    return p;
}

std::string VideoPlaylist::videosCountString() const {
    if (videos.empty()) return "No videos";
    if (videos.size() == 1) return "1 video";
    return std::to_string(videos.size()) + " videos";
}

// The target is the final position: moving 0 to 2 in a, b, c, d first erases a, then inserts it at
// 2, which gives b, c, a, d.
void VideoPlaylist::moveItem(size_t index, size_t targetIndex) {
    if (index >= videos.size() || targetIndex >= videos.size() || index == targetIndex) return;
    std::string id = videos[index];
    videos.erase(videos.begin() + long(index));
    videos.insert(videos.begin() + long(targetIndex), id);
}

void VideoPlaylist::sort(int mode) {
    if (videos.empty()) return;
    if (mode == 9) {
        // Each pass swaps a random one of the first b ids into slot b - 1 and then leaves that
        // slot alone; with four ids b runs 4, 3, 2.
        for (size_t b = videos.size(); b >= 2; --b) {
            size_t j = size_t(random()) % b;
            std::swap(videos[b - 1], videos[j]);
        }
        return;
    }
    using Compare = int (YoutubeVideo::*)(const YoutubeVideo&) const;
    // The mode is the index into this table, so the rows must keep their order: mode 3 sorts by
    // views ascending.
    static const Compare comparisons[] = {
        &YoutubeVideo::compareByTitle,          &YoutubeVideo::compareByDurationAsc,
        &YoutubeVideo::compareByDurationDesc,   &YoutubeVideo::compareByViewsCountAsc,
        &YoutubeVideo::compareByViewsCountDesc, &YoutubeVideo::compareByFavesCountAsc,
        &YoutubeVideo::compareByFavesCountDesc, &YoutubeVideo::compareByRatingCountAsc,
        &YoutubeVideo::compareByRatingCountDesc,
    };
    auto manager = VideoPlaylistsManager::videoPlaylistsManager();
    // getVideo takes this lock again, so it must be recursive. It is held to the end, so that the
    // loading thread cannot change the ids between reading and replacing them.
    std::lock_guard lock(manager->lock());
    std::vector<YoutubeVideoPtr> list;
    for (const auto& id : videos)
        if (auto v = manager->getVideo(id)) list.push_back(v);
    if (mode >= 0 && mode <= 8) {
        Compare c = comparisons[mode];
        // Stable, so videos that compare as equal keep the order they had in the playlist.
        std::stable_sort(list.begin(), list.end(),
                         [c](const YoutubeVideoPtr& a, const YoutubeVideoPtr& b) { return ((*a).*c)(*b) < 0; });
    }
    std::vector<std::string> ids;
    for (const auto& v : list) ids.push_back(v->videoId);
    videos = std::move(ids);
}

AsyncWebImagePtr VideoPlaylist::getImage() {
    if (!image) image = AsyncWebImage::initWithUrl("", name, defaultImage());
    return image;
}

platform::ImagePtr VideoPlaylist::defaultImage() {
    static platform::ImagePtr image = platform::Image::imageNamed("generic_square_cover.png");
    return image;
}
