/*
 * Turns a song or a typed text into a feed request, reads the reply and keeps the videos that
 * pass. Whether song_ is set decides the mode throughout: the query, the matching and who is told.
 * beginSearch() does the download and the parse on the calling thread; search() wraps it and adds
 * the results to the song.
 */
#include "Videos/YoutubeSearchEngine.h"

#include "Support/Utils.h"
#include "Videos/VideoFeedReader.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"

namespace {
// Starts with a slash because the feed address has none at its end; the parameters that follow
// must start with "&".
constexpr const char* kFeedPath = "/feeds/api/videos?orderby=relevance&format=6&v=2&safeSearch=none";
}

YoutubeSearchEnginePtr YoutubeSearchEngine::initWithSong(SongPtr song, uint32_t minViewsFilter) {
    auto e = std::make_shared<YoutubeSearchEngine>();
    e->song_ = std::move(song);
    e->minViewsFilter = minViewsFilter;
    return e;
}

YoutubeSearchEnginePtr YoutubeSearchEngine::initWithSearchTerm(std::string term, uint32_t minViewsFilter) {
    auto e = std::make_shared<YoutubeSearchEngine>();
    e->searchTerm_ = std::move(term);
    e->minViewsFilter = minViewsFilter;
    return e;
}

std::string YoutubeSearchEngine::requestUrl() const {
    std::string query;
    const char* maxResults;
    if (song_) {
        // Without a real artist and title there is nothing to match, and the empty address makes
        // beginSearch() return without a request.
        if (song_->artist.empty() || song_->artist == "unknown artist" || song_->title.empty()) return "";
        // Both parts are quoted as phrases; title Blue and artist Ann are sent as
        // %22Blue%22%20%22Ann%22.
        query = "\"" + song_->title + "\" \"" + song_->artist + "\"";
        maxResults = "&max-results=8&q=";
    } else {
        query = searchTerm_;
        maxResults = "&max-results=50&q=";
    }
    return VideoServices::dataFeedUrl() + kFeedPath + maxResults + platform::percentEncode(query, platform::kUrlUnreserved);
}

void YoutubeSearchEngine::beginSearch() {
    // The engine must be owned by a shared_ptr; this reference holds it through the download and
    // is the sender of the notifications.
    auto keepAlive = std::static_pointer_cast<YoutubeSearchEngine>(shared_from_this());
    std::string url = requestUrl();
    if (url.empty()) return;
    std::string why;
    auto bytes = VideoServices::downloadReply(url, &why);
    if (!bytes) {
        QV_WARN("video search: %s", why.c_str());
        // A search whose reply never came failed: it is no search that found nothing.
        failureReason_ = "its reply could not be downloaded (" + why + ")";
        error_ = true;
        done_ = true;
        if (!song_ && !searchAborted()) Utils::sendNotification(kSearchDoneNotification, keepAlive);
        return;
    }
    std::vector<YoutubeVideoPtr> passed;
    VideoFeedReader reader;
    reader.onEntry = [&](const YoutubeVideoPtr& v) {
        // The minimum itself passes: with 1000, a video with 999 views is dropped and one with
        // 1000 is kept.
        if (v->viewsCount < minViewsFilter) return;
        if (song_) {
            if (!v->matchWithSong(*song_)) return;
            v->songTitle = song_->title;
        }
        // Collected aside, because entries arrive before the end of the reply shows whether it is
        // well formed.
        passed.push_back(v);
    };
    bool ok = reader.parse(*bytes);
    {
        if (!ok) failureReason_ = "malformed reply: " + reader.errorDescription();
        else if (reader.rejectedEntries() > 0) failureReason_ = "reply with unusable video ids";
        error_ = !failureReason_.empty();
        if (error_) QV_WARN("video search: %s; the reply is ignored", failureReason_.c_str());
        else arrVideos_ = passed;
        done_ = true;
    }
    if (!song_) {
        if (!error_)
            for (const auto& v : arrVideos_) Utils::sendNotificationValue(kVideoFoundNotification, keepAlive, platform::Value(platform::ObjectPtr(v)));
        if (!searchAborted()) Utils::sendNotification(kSearchDoneNotification, keepAlive);
    }
}

void YoutubeSearchEngine::search() {
    // Clears an earlier abort, so only one made after this point counts.
    abortSearch_.store(false);
    // The download and the parse run on this thread, so the reply has been read when this returns.
    beginSearch();
    if (!song_ || searchAborted() || arrVideos_.empty()) return;
    // The list is created only when there is something to add, and videos already in it stay.
    if (!song_->videos) song_->videos.emplace();
    for (const auto& v : arrVideos_) song_->videos->push_back(v);
}
