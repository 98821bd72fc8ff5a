/*
 * Scans a song library in the background and searches videos for each song that has none yet.
 * parse() lists the songs without duplicates, sorts them, then searches one after another, posting
 * a notification per song that gained videos and one at the end. lock_ lets one scan run at a
 * time, while songsMutex_ guards just the song list, so songs() can be called during the long
 * searches. Aborting takes effect between songs, not within a search.
 */
#include "Videos/MusicLibParser.h"

#include "Library/Playlists.h"
#include "Support/Utils.h"
#include "Videos/ScanSupport.h"
#include "Videos/YoutubeSearchEngine.h"
#include "platform/foundation/Log.h"
#include "platform/media/MediaLibrary.h"

MusicLibParserPtr MusicLibParser::initWithMaxResults(int32_t maxResults) {
    auto p = std::make_shared<MusicLibParser>();
    p->maxResults = maxResults;
    return p;
}

std::vector<SongPtr> MusicLibParser::songs() {
    std::lock_guard lock(songsMutex_);
    return songs_;
}

void MusicLibParser::beginParsing() {
    // The exchange tests and sets in one step, so of two simultaneous calls only one starts a
    // scan.
    if (parsingStarted_.exchange(true)) return;
    if (!ScanSupport::canConnectToInternet()) return;
    auto self = std::static_pointer_cast<MusicLibParser>(shared_from_this());
    // The captured reference keeps the parser alive until the scan ends, even if its owner lets
    // go.
    ScanSupport::runDetached([self] { self->parse(); });
}

void MusicLibParser::file(const SongPtr& song) {
    std::string key = song->iPodIdString();
    // The first song with an id wins. mapSongs needs no songsMutex_, since it is used only within
    // parse(), under lock_.
    if (mapSongs.count(key)) return;
    mapSongs[key] = song;
    std::lock_guard lock(songsMutex_);
    songs_.push_back(song);
}

void MusicLibParser::listSongs() {
    if (parseKelvoraLib_) {
        if (auto library = Playlists::appPlaylists())
            for (const auto& [hash, item] : library->mediaItems())
                if (item) file(Song::initWithMediaItem(*item));
        return;
    }
    // The music-library stand-in has neither a now-playing item nor playlists of its own: its
    // songs are the whole library.
    for (const auto& item : platform::media::MediaLibrary::defaultMediaLibrary().items()) {
        if (abortParsingSession.load()) return;
        if (item) file(Song::initWith(*item));
    }
}

void MusicLibParser::parse() {
    auto self = shared_from_this();
    std::lock_guard lock(lock_);
    size_t searched = 0, searchesFailed = 0;
    std::string searchFailure;
    try {
        abortParsingSession.store(false);
        {
            std::lock_guard songsLock(songsMutex_);
            songs_.clear();
        }
        mapSongs.clear();
        listSongs();
        // Sorting works on a copy and the result is put back in one assignment, so the lock is not
        // held while sorting and no reader meets a half-sorted list.
        std::vector<SongPtr> list = songs();
        Song::sortSongsArray(list, 1);
        {
            std::lock_guard songsLock(songsMutex_);
            songs_ = list;
        }
        videosFound_.store(0);
        int taken = 0;
        for (const auto& song : list) {
            if (abortParsingSession.load()) break;
            // Songs that already have videos are passed over before counting, so they use up
            // nothing of the allowance below.
            if (song->videos && !song->videos->empty()) continue;
            ++taken;
            // On a carrier connection 20 songs are searched; the 21st that needs a search raises
            // the alert and ends the scan.
            if (taken > 20 && ScanSupport::carrierOnly()) {
                ScanSupport::showNoWiFiAlert("To search for more music videos please connect to the Internet using WiFi");
                break;
            }
            if (!ScanSupport::canConnectToInternet()) break;
            auto engine = YoutubeSearchEngine::initWithSong(song, 0);
            engine->search();
            if (engine->failed()) {
                ++searchesFailed;
                if (searchFailure.empty()) searchFailure = engine->failureReason();
            }
            ++searched;
            // The search leaves its finds in the song itself, so the same test as above now tells
            // whether it gained any.
            if (song->videos && !song->videos->empty()) {
                ++videosFound_;
                Utils::sendNotificationValue(parseKelvoraLib_ ? kKelvoraSongNotification : kIPodSongNotification, self,
                                             platform::Value(platform::ObjectPtr(song)));
            }
            // A maxResults of 0 or less sets no limit; 5 ends the scan at the fifth song that
            // gained videos.
            if (maxResults >= 1 && videosFound_.load() >= uint32_t(maxResults)) break;
        }
    } catch (const std::exception& e) {
        QV_ERROR("library video scan: %s", e.what());
    }
    // Cleared before the end is posted, so that an observer of that notification can start the
    // next scan at once.
    parsingStarted_.store(false);
    platform::Value info = platform::Value::dict();
    // A scan whose searches failed says so (and why), rather than that nothing was found.
    if (searchesFailed > 0)
        info.set("errorMessage", platform::Value("The video search failed for " + std::to_string(searchesFailed) + " of " +
                                                 std::to_string(searched) + (searched == 1 ? " song: " : " songs: ") + searchFailure));
    Utils::sendNotification(parseKelvoraLib_ ? kKelvoraDoneNotification : kIPodDoneNotification, self, info);
}
