// ShareMusicServerInfo: a party guest's link with the DJ it picked: the DJ's service, what the DJ
// said about how to prepare songs (screen scale, loudness-image size, whether it takes songs),
// the queue of songs being sent one at a time, the run-loop thread on which their packaging and
// uploads run, and the count of consecutive connection failures.
//
// The class operations tell the rest of the application whether party mode and song sending are
// available; the library asks them (so this header lives beside the library), while the link's
// own operations are implemented with the party code (src/Networking/Party).
//
// Threads: setServer, the delayed server-information requests, the parsing results and the
// importer's notifications run on the main thread; the songs' packaging and uploads on the link's
// thread (`connectionsThread`); each server-information request on a background thread of its
// own. The queue and the set of songs being processed are guarded by one recursive lock; the
// queue is handed out as a copy taken under it. The server information and the failure count are
// atomics, written from the main thread and the link's thread. Every notification has the link
// as object and is delivered on the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Library/MPMediaItemFilter.h"
#include "platform/foundation/Object.h"
#include "platform/graphics/Geometry.h"
#include "platform/net/ServiceDirectory.h"

namespace platform {
class RunLoop;
class WorkerThread;
}  // namespace platform

class SharedSong;
using SharedSongPtr = std::shared_ptr<SharedSong>;
class MediaItem;

// What a song on its way to the DJ tells its queue. Callbacks come on the thread where the song's
// work ran.
class SharedSongDelegate {
public:
    virtual ~SharedSongDelegate() = default;
    // The run loop on which the songs' uploads run.
    virtual platform::RunLoop* connectionsThread() = 0;
    // sharedSong:progress:atStep:
    virtual void sharedSong(SharedSong& song, double progress, int atStep) {}
    // sharedSong:failed:withError: (a failure status of SharedSong and its text)
    virtual void sharedSong(SharedSong& song, int failed, const std::string& withError) {}
    virtual void sharedSongDone(SharedSong& song) {}
    // The song was put back to pending for a retry.
    virtual void sharedSongSubmitted(SharedSong& song) {}
};

class ShareMusicServerInfo : public platform::Object,
                             public SharedSongDelegate {
public:
    // --- Class operations --------------------------------------------------------------------
    // The party feature exists: the library keeps the "WiFi Party" playlist, the menus offer it.
    static bool featureEnabled() { return true; }
    // Songs of the device music library can be exported, so a guest can send them.
    static bool canSendMusic();

    // init: empty queue, scale 1.0, no failures; starts the link's thread.
    static std::shared_ptr<ShareMusicServerInfo> init();
    ShareMusicServerInfo();
    ~ShareMusicServerInfo() override;
    std::string className() const override { return "ShareMusicServerInfo"; }
    std::shared_ptr<ShareMusicServerInfo> self() { return std::static_pointer_cast<ShareMusicServerInfo>(shared_from_this()); }
    std::weak_ptr<ShareMusicServerInfo> weakSelf() { return self(); }

    // --- The DJ (main thread) ------------------------------------------------------------------
    // The same server again only resets the failure count; another one empties the queue,
    // forgets the server information, posts "ssNewServer" and asks for the new information 1 s
    // later on the calling thread's run loop.
    void setServer(const platform::ServiceRecord& service);
    std::optional<platform::ServiceRecord> server() const;
    std::string serverName() const;
    // The routes' addresses; "" when the DJ has no IPv4 address (or there is no DJ).
    std::string serverInfoRequestURL() const;
    std::string submitSongRequestURL() const;
    std::string currentPlaylistRequestURL() const;
    // rating: 1 like, 2 dislike (anything else is sent as the empty rating).
    std::string urlStringForRatingSong(const MediaItem& song, int rating) const;

    // --- Server information --------------------------------------------------------------------
    double targetScreenScale() const { return _serverScreenScale.load(); }
    platform::Size loudnessImageSize() const;
    bool canAcceptSongs() const { return _serverCanAcceptSongs.load(); }
    // The link's sane ranges for what the DJ sends: a scale a package can carry (1 or 2, see
    // MediaItem::nearestPackageScale), a loudness image of at most 4096 x 1024 points (a DJ asking
    // for more gets these limits).
    static constexpr double kMaxLoudnessImageWidthPt = 4096.0, kMaxLoudnessImageHeightPt = 1024.0;
    // Runs requestServerInfo on a new background thread.
    void asyncRequestServerInfo();
    // Loads and parses the serverInfo document (blocks for up to 10 s). Any thread but main.
    void requestServerInfo();
    // Reads a parsed serverInfo document into the server information (main thread).
    void readServerInfo(const class XmlDocument& document);
    void resetServerInfo();

    // --- The queue -----------------------------------------------------------------------------
    // A music-library song; a song already in the queue is not added again. Main thread.
    void addSongToQueue(const platform::media::MediaLibraryItemPtr& item);
    void addSongsToQueue(const std::vector<platform::media::MediaLibraryItemPtr>& items);
    // Up to 5 songs by play count / rating that pass the duration, protection and queue filters;
    // posts "ssNoMostPlayed" / "ssNoTopRated" when there are none. Answers the number found. A
    // background thread (the queueing itself is handed to the main thread, waiting for it).
    int addMostPlayedSongs();
    int addTopRatedSongs();
    // Cancels every song of the queue that is not done.
    void stopSharing();
    bool isSongInQueue(const platform::media::MediaLibraryItem& item) const;
    bool processingQueue() const;
    // A copy of the queue, taken under its lock.
    std::vector<SharedSongPtr> songsQueue() const;
    std::shared_ptr<MPMediaItemFilter> alreadySharedFilter();
    // Advances the queue after a change of the song (none: just look for work).
    void processQueueOnSongStateUpdate(const SharedSongPtr& song);

    std::string sharerName() const;
    void setSharerName(const std::string& name);
    std::string lastError() const;

    // --- Connection bookkeeping (any thread) ---------------------------------------------------
    void onServerConnectionError(const std::string& text);
    void onServerConnectionSuccess();
    // YES after two failures in a row.
    bool connectionFailed() const { return _failureCount.load() > 1; }
    unsigned failureCount() const { return _failureCount.load(); }
    void resetFailureInfo();

    // --- Alerts (any thread; shown on the main thread, at most one per link) -------------------
    void showSongRejectionAlert(const std::string& text);
    void showDisconnectionAlert();
    bool alertShown() const { return _alertShown.load(); }

    // --- SharedSongDelegate ----------------------------------------------------------------------
    platform::RunLoop* connectionsThread() override;
    void sharedSong(SharedSong& song, double progress, int atStep) override;
    void sharedSong(SharedSong& song, int failed, const std::string& withError) override;
    void sharedSongDone(SharedSong& song) override;
    void sharedSongSubmitted(SharedSong& song) override;

    // Delay before the first server-information request after a change of DJ, and between
    // retries (seconds). Tests shorten them.
    static void setRequestDelays(double firstSec, double retrySec);

private:
    void post(const std::string& name, const SharedSongPtr& song = nullptr, bool wait = false);
    // Queues automatically picked songs on the main thread, or posts noneFound when there are none.
    int addPickedSongs(const std::vector<platform::media::MediaLibraryItemPtr>& items, const std::string& noneFound);
    void delayRequestServerInfo();
    void onServerInfoLoadFailed(const std::string& text);
    SharedSongPtr songPtr(SharedSong& song) const;

    mutable std::recursive_mutex lock;
    std::vector<SharedSongPtr> arrSharedSongs;        // guarded by lock
    std::set<SharedSongPtr> setProcessingSongs;       // guarded by lock
    std::optional<platform::ServiceRecord> _partyServerService;  // guarded by lock
    std::string _lastError, _sharerName;              // guarded by lock

    std::atomic<double> _serverScreenScale{1.0};
    std::atomic<double> _serverLoudnessImageWidth{0.0}, _serverLoudnessImageHeight{0.0};  // points
    std::atomic<bool> _serverCanAcceptSongs{false};
    std::atomic<unsigned> _failureCount{0};
    std::atomic<bool> _alertShown{false};
    // Counts changes of DJ, so that an answer about an earlier DJ is dropped.
    std::atomic<unsigned> _serverGeneration{0};

    std::unique_ptr<platform::WorkerThread> _clientConnectionsThread;
};

// Keeps songs already in a link's queue out of automatic picks.
class MPMediaItemAlreadySharedFilter : public MPMediaItemFilter {
public:
    explicit MPMediaItemAlreadySharedFilter(std::shared_ptr<ShareMusicServerInfo> sharedMusic)
        : _sharedMusic(std::move(sharedMusic)) {}
    bool mediaItemAccepted(const platform::media::MediaLibraryItem& item) const override;

private:
    std::shared_ptr<ShareMusicServerInfo> _sharedMusic;
};
