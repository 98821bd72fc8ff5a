/*
 * Fills a playlist from its feed and converts it to and from a dictionary. A load downloads the
 * reply, collects entries in a local list and passes them to the playlists manager in one call,
 * then notifies observers. The text in why steers the load: while it is not empty, the stored
 * videos stay untouched.
 */
#include "Videos/ServerPlaylist.h"

#include "Support/Utils.h"
#include "Videos/VideoFeedReader.h"
#include "Videos/VideoPlaylistsManager.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/Log.h"

using platform::Value;

ServerPlaylistPtr ServerPlaylist::init(std::string url) {
    auto p = std::make_shared<ServerPlaylist>();
    p->dateLastUpdated = platform::Date::now();
    p->playlistUrl = std::move(url);
    return p;
}

Value ServerPlaylist::toDict() const {
    Value d = VideoPlaylist::toDict();
    d.set("serverPlaylist", true);
    d.set("url", playlistUrl);
    d.set("turl", thumbnailUrl);
    return d;
}

ServerPlaylistPtr ServerPlaylist::fromDict(const Value& d) {
    auto p = init("");
    p->readCommonFields(d);
    // A name is required; a missing address only leaves the empty one from init().
    if (p->name.empty()) return nullptr;
    if (const Value* x = d.get("url"); x && x->asString()) p->playlistUrl = *x->asString();
    if (const Value* x = d.get("turl"); x && x->asString()) p->thumbnailUrl = *x->asString();
    return p;
}

void ServerPlaylist::beginLoadingVideos() {
    // Holds the playlist for the whole load; the object must already be owned by a shared_ptr.
    auto self = std::static_pointer_cast<ServerPlaylist>(shared_from_this());
    std::lock_guard lock(lock_);
    try {
        feedParsingError_ = false;
        std::vector<YoutubeVideoPtr> entries;
        std::string why;
        auto bytes = VideoServices::downloadReply(playlistUrl, &why);
        if (bytes) {
            VideoFeedReader reader;
            reader.onEntry = [&](const YoutubeVideoPtr& v) {
                // An entry without either thumbnail is dropped, but does not count against the
                // feed.
                if (v->smallThumbnail || v->largeThumbnail) entries.push_back(v);
            };
            // One rejected id refuses the whole feed, even when all else parsed.
            if (!reader.parse(*bytes)) why = "malformed feed: " + reader.errorDescription();
            else if (reader.rejectedEntries() > 0) why = "feed with unusable video ids";
            else why.clear();
        }
        if (!why.empty()) {
            feedParsingError_ = true;
            QV_WARN("channel \"%s\": %s; its videos are left as they were", name.c_str(), why.c_str());
        } else {
            auto added = VideoPlaylistsManager::videoPlaylistsManager()->replaceVideosOfPlaylist(self, entries);
            for (const auto& v : added)
                Utils::sendNotificationValue(kVideoAddedNotification, self, Value(platform::ObjectPtr(v)));
        }
        // Sent after a refused feed too; feedParsingError() tells the two outcomes apart.
        Utils::sendNotification(kLoadDoneNotification, self);
    } catch (const std::exception& e) {
        QV_ERROR("channel \"%s\": loading failed: %s", name.c_str(), e.what());
    }
}
