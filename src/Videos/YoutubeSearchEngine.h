// YoutubeSearchEngine: asks the video service's search feed for the videos of one song or of a
// typed text.
//
// A song search (search()) blocks its caller, a scan's background thread, and appends the videos
// that pass the view minimum and match the song to the song's `videos`. A term search
// (beginSearch() on a thread of its own) reports each video that passes the minimum with "nvftf" and
// the end of the reply with "sbytde".
//
// A reply that is not well-formed XML, or too long, or that carries entries with unusable ids,
// is a reply we cannot trust: it changes no song and reports no video; failed() and
// failureReason() say what happened, and the log says it too.
//
// Threads: the download runs the calling thread's run loop. abortSearch() may be called from any
// thread; it only sets a flag.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Videos/Song.h"
#include "Videos/YoutubeVideo.h"
#include "platform/foundation/Object.h"

class YoutubeSearchEngine;
using YoutubeSearchEnginePtr = std::shared_ptr<YoutubeSearchEngine>;

class YoutubeSearchEngine : public platform::Object {
public:
    static constexpr const char* kVideoFoundNotification = "nvftf";
    static constexpr const char* kSearchDoneNotification = "sbytde";

    static YoutubeSearchEnginePtr initWithSong(SongPtr song, uint32_t minViewsFilter);
    static YoutubeSearchEnginePtr initWithSearchTerm(std::string term, uint32_t minViewsFilter);
    std::string className() const override { return "YoutubeSearchEngine"; }

    // The request address; "" when a song search has nothing to ask for.
    std::string requestUrl() const;
    void beginSearch();
    void search();
    void abortSearch() { abortSearch_.store(true); }
    bool searchAborted() const { return abortSearch_.load(); }

    SongPtr song() const { return song_; }
    const std::string& searchTerm() const { return searchTerm_; }
    bool done() const { return done_; }
    bool failed() const { return error_; }
    const std::string& failureReason() const { return failureReason_; }
    const std::vector<YoutubeVideoPtr>& arrVideos() const { return arrVideos_; }

private:
    SongPtr song_;
    std::string searchTerm_;
    uint32_t minViewsFilter = 0;
    std::vector<YoutubeVideoPtr> arrVideos_;
    bool error_ = false;
    bool done_ = false;
    std::string failureReason_;
    std::atomic<bool> abortSearch_{false};
};
