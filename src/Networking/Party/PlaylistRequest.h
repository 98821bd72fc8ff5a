// PlaylistRequest: loads the DJ's "Playlist" document (the answer to the playlist and the vote
// routes) and turns its "mediaItem" children into track records.
//
// Threads: initWithUrlString blocks the calling thread for up to 10 s (call it on a background
// thread); the outcome reaches the delegate on the main thread: each track in order, then the
// end, or one error. The request keeps its delegate until it is released.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Library/MediaItem.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Object.h"

class PlaylistRequest;

class PlaylistRequestDelegate {
public:
    virtual ~PlaylistRequestDelegate() = default;
    virtual void playlistRequest(PlaylistRequest& request, const std::string& error) = 0;
    virtual void playlistRequest(PlaylistRequest& request, const MediaItemPtr& itemAdded) = 0;
    virtual void playlistRequestLoaded(PlaylistRequest& request) = 0;
};

class PlaylistRequest : public platform::Object {
public:
    // A DJ's playlist holds at most this many tracks for a guest; the rest are not read.
    static constexpr size_t kMaxTracks = 5000;

    static std::shared_ptr<PlaylistRequest> initWithUrlString(const std::string& url,
                                                              std::shared_ptr<PlaylistRequestDelegate> andDelegate);
    static std::shared_ptr<PlaylistRequest> initWithXmlFile(const XmlFilePtr& xml,
                                                            std::shared_ptr<PlaylistRequestDelegate> andDelegate);
    std::string className() const override { return "PlaylistRequest"; }
    std::shared_ptr<PlaylistRequest> self() { return std::static_pointer_cast<PlaylistRequest>(shared_from_this()); }
    std::weak_ptr<PlaylistRequest> weakSelf() { return self(); }

    const std::vector<MediaItemPtr>& receivedMediaItems() const { return receivedMediaItems_; }
    // True when the DJ's playlist held more tracks than kMaxTracks: the first kMaxTracks were
    // read, the rest not (known once the request has loaded).
    bool cutShort() const { return cutShort_; }
    const std::string& url() const { return url_; }

private:
    void onXmlPlaylistParsed(const XmlFilePtr& xml);
    std::string url_;
    std::vector<MediaItemPtr> receivedMediaItems_;
    bool cutShort_ = false;
    std::shared_ptr<PlaylistRequestDelegate> delegate_;
};
