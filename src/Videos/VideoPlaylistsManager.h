// VideoPlaylistsManager: the one store of the music-video module. It holds every known video by
// id, the stored playlists (three of them system playlists filled by the scans), the transient
// search-results and alternative-videos playlists, and keeps videos and playlists in
// "videos/videos.dat" (a binary property list: "c" the channel list's load date, "a" the videos,
// "b" the playlists).
//
// A file that exists but cannot be read is kept aside as "videos.dat.corrupt" before a new store
// with the four default playlists is written; one read only in part (a record or field that cannot
// be read as it stands, a key damage renamed) is kept aside once the same way, said in the log, and
// what could be read is saved. Keys of another version are kept as read.
//
// Threads: main thread, except replaceVideosOfPlaylist() and addVideo(), which a channel's loading
// thread calls. The recursive lock guards the videos, the playlist list and every playlist's ids;
// save() holds it, so a save never sees a half-made change.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Support/XmlFile.h"
#include "Videos/MusicLibParser.h"
#include "Videos/ServerPlaylist.h"
#include "Videos/TopSongsParser.h"
#include "Videos/VideoPlaylist.h"
#include "Videos/YoutubeVideo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

class VideoPlaylistsManager;
using VideoPlaylistsManagerPtr = std::shared_ptr<VideoPlaylistsManager>;

class VideoPlaylistsManager : public platform::Object {
public:
    static constexpr const char* kFileName = "videos.dat";
    static constexpr const char* kFolderName = "videos";
    static constexpr const char* kIPodLibName = "iPod library songs";
    static constexpr const char* kTopSongsName = "iTunes best selling songs";
    static constexpr const char* kKelvoraName = "Quorvane songs";
    // The name earlier versions stored for the same playlist: read as it, saved under the new one.
    static constexpr const char* kFormerKelvoraName = "Kelvora songs";
    static constexpr const char* kMyVideosName = "My Music Videos";
    static constexpr double kServerPlaylistsReloadSec = 345600.0;  // 4 days

    static constexpr const char* kVideoRemovedNotification = "vrfp";
    static constexpr const char* kTopSongVideoAddedNotification = "vaip";
    static constexpr const char* kIPodVideoAddedNotification = "vaipl";
    static constexpr const char* kKelvoraVideoAddedNotification = "vakvrpl";
    static constexpr const char* kServerPlaylistAddedNotification = "svpa";
    static constexpr const char* kServerPlaylistsDoneNotification = "svprd";

    // What the screens show of a playlist. The own-library playlist keeps its stored name (the store
    // finds it by that name) but is shown under the application's name, its description too.
    static std::string shownName(const VideoPlaylist& p);
    static std::string shownDescription(const VideoPlaylist& p);

    // The one store, made and loaded on the first call.
    static VideoPlaylistsManagerPtr videoPlaylistsManager();
    // Forgets the store so the next call loads again (tests; a new documents folder).
    static void resetShared();
    static bool featureEnabled() { return true; }
    VideoPlaylistsManager();
    ~VideoPlaylistsManager() override;
    std::string className() const override { return "VideoPlaylistsManager"; }

    std::recursive_mutex& lock() { return lock_; }
    std::map<std::string, YoutubeVideoPtr> allVideos();
    std::vector<VideoPlaylistPtr> allPlaylists();
    VideoPlaylistPtr iPodLibPlaylist() const { return iPodLibPlaylist_; }
    VideoPlaylistPtr iTunesTopSongsPlaylist() const { return iTunesTopSongsPlaylist_; }
    VideoPlaylistPtr kelvoraPlaylist() const { return kelvoraPlaylist_; }
    platform::Date dateLoadedServerPlaylists() const { return dateLoadedServerPlaylists_; }
    void setDateLoadedServerPlaylists(platform::Date d) { dateLoadedServerPlaylists_ = d; }

    YoutubeVideoPtr getVideo(const std::string& videoId);
    bool playlistNameAlreadyinUse(const std::string& name);
    bool addPlaylist(const VideoPlaylistPtr& playlist, bool save);
    void createPlaylist(const std::string& name);
    void deletePlaylist(const VideoPlaylistPtr& playlist);
    // Refuses (NO) a name another stored playlist has, or an empty one; saves on success.
    bool renamePlaylist(const VideoPlaylistPtr& playlist, const std::string& newName);
    std::vector<VideoPlaylistPtr> getAddablePlaylists();
    bool addVideo(const YoutubeVideoPtr& video, const VideoPlaylistPtr& playlist);
    bool addSearchResult(const YoutubeVideoPtr& video);
    VideoPlaylistPtr getSearchResultsPlaylist();
    VideoPlaylistPtr getAlterativeVideosPlaylist(const YoutubeVideo& video);
    void removeVideo(const std::string& videoId, const VideoPlaylistPtr& playlist, bool save);
    void removeAllVideosFromPlaylist(const VideoPlaylistPtr& playlist);
    // A channel's new videos in feed order: new ids are stored, known ones keep their stored
    // record; the playlist's ids become exactly these, in one step under the lock. Answers the
    // stored records. Any thread.
    std::vector<YoutubeVideoPtr> replaceVideosOfPlaylist(const VideoPlaylistPtr& playlist,
                                                         const std::vector<YoutubeVideoPtr>& videos);

    bool save();
    void load();
    void create();
    static std::string filePath();
    // When the last load could not read "videos.dat" whole: what was wrong and where the file as
    // read was kept, for the first screen to say. "" otherwise; takeLoadDamage() says it once.
    std::string loadDamage();
    std::string takeLoadDamage();

    // Scans.
    void beginParsingTopSongs();
    void beginParsingiPodLib();
    void beginSearchingKelvoraSongs();
    TopSongsParserPtr topSongsParser() const { return topSongsParser_; }
    MusicLibParserPtr musicLibParser() const { return musicLibParser_; }

    // Channels.
    bool shouldLoadServerPlaylists();
    void beginLoadServerPlaylists();
    static std::string serverPlaylistsUrl();

private:
    void onSongWithVideos(const platform::Notification& n, const VideoPlaylistPtr& playlist, const char* notification);
    void onScanDone(const platform::Notification& n, const char* foundName, const char* doneName);
    // On the main thread, once the channel list's reply has been read (file) or could not be
    // downloaded (failure says why).
    void onServerPlaylistsLoadComplete(const XmlFilePtr& file, const std::string& failure);
    void resolveSystemPlaylists();

    std::recursive_mutex lock_;
    std::map<std::string, YoutubeVideoPtr> allVideos_;
    std::vector<VideoPlaylistPtr> allPlaylists_;
    VideoPlaylistPtr iPodLibPlaylist_;
    VideoPlaylistPtr iTunesTopSongsPlaylist_;
    VideoPlaylistPtr kelvoraPlaylist_;
    platform::Date dateLoadedServerPlaylists_;
    MusicLibParserPtr musicLibParser_;
    TopSongsParserPtr topSongsParser_;
    VideoPlaylistPtr searchResultsPlaylist_;
    VideoPlaylistPtr alternativeVideosPlaylist_;
    // From the start of a channel-list load to its good end (main thread only): the download and
    // the reading run on a thread of their own, so a slow server never holds the screen.
    bool serverPlaylistsLoading_ = false;
    std::string loadDamage_;
    bool keepFileAsIs_ = false;           // damaged and not kept aside: not saved over
    platform::Value::Dict otherStoredFields_;  // top keys of another version, as read
};
