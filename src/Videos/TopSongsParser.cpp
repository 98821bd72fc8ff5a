/*
 * Reads a chart into a song list, then searches for videos song by song on a detached thread. The
 * search stores its results in the song itself, which is how the scan knows whether to announce
 * it. The song list has its own short lock, so songs() can be called during a scan, while the scan
 * lock keeps two scans from overlapping. Aborting takes effect between songs, not during a search.
 */
#include "Videos/TopSongsParser.h"

#include "Support/Utils.h"
#include "Videos/ScanSupport.h"
#include "Videos/VideoServices.h"
#include "Videos/YoutubeSearchEngine.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/XmlParser.h"

TopSongsParserPtr TopSongsParser::initWithMaxResults(uint32_t maxResults) {
    auto p = std::make_shared<TopSongsParser>();
    // Capped so that the signed maximum cannot turn negative, which would end the scan at its
    // first search.
    p->maxSongsToParse = int32_t(std::min<uint32_t>(maxResults, INT32_MAX));
    return p;
}

// Returns a copy of the list, so callers can walk it without the lock; the songs in it are shared.
std::vector<SongPtr> TopSongsParser::songs() {
    std::lock_guard lock(songsMutex_);
    return songs_;
}

void TopSongsParser::beginParsing() {
    // Test and set are one step, so of two simultaneous calls only one goes on.
    if (parsingStarted_.exchange(true)) return;
    if (!ScanSupport::canConnectToInternet()) return;
    auto self = std::static_pointer_cast<TopSongsParser>(shared_from_this());
    ScanSupport::runDetached([self] { self->parse(); });
}

std::string TopSongsParser::chartUrl() const {
    // A maximum of 30 asks for 30 songs; 31 already asks for 200.
    return VideoServices::musicStoreFeedUrl() + "/WebObjects/MZStoreServices.woa/ws/RSS/topsongs/limit=" +
           (maxSongsToParse > 30 ? "200" : "30") + "/explicit=true/xml";
}

bool TopSongsParser::readChart(const platform::Data& bytes) {
    platform::XmlParser parser(bytes);
    SongPtr currentSong;
    std::string currentString;
    bool collecting = false;
    parser.onStartElement = [&](const std::string& name, const platform::XmlParser::Attributes& attrs) {
        if (name == "entry") {
            currentSong = Song::init();
            return;
        }
        // Names and links outside an entry belong to the chart itself and are ignored.
        if (!currentSong) return;
        if (name == "im:name" || name == "im:artist") {
            currentString.clear();
            collecting = true;
        } else if (name == "link") {
            std::string rel, href;
            // Both attributes are gathered before the test, since they may come in either order.
            for (const auto& [k, v] : attrs) {
                if (k == "rel") rel = v;
                if (k == "href") href = v;
            }
            if (rel == "alternate" && !href.empty()) currentSong->iTunesBuyUrl = href;
        }
    };
    parser.onCharacters = [&](std::string_view t) {
        // Appended, because the parser may deliver one text in several pieces.
        if (collecting) currentString.append(t);
    };
    parser.onEndElement = [&](const std::string& name) {
        collecting = false;
        if (name == "entry") {
            if (currentSong) {
                std::lock_guard lock(songsMutex_);
                // Added only at the closing tag, so an entry cut short by malformed XML is not
                // listed.
                songs_.push_back(currentSong);
            }
            currentSong.reset();
        } else if (currentSong && name == "im:name") {
            currentSong->title = currentString;
        } else if (currentSong && name == "im:artist") {
            currentSong->artist = currentString;
        }
    };
    bool ok = parser.parse();
    if (!ok) QV_WARN("top songs chart: %s", parser.errorDescription().c_str());
    return ok;
}

bool TopSongsParser::beginParseTopSongsFeed(const std::string& url) {
    std::string why;
    auto bytes = VideoServices::downloadReply(url, &why);
    if (!bytes) {
        QV_WARN("top songs chart: %s", why.c_str());
        feedParsingError_ = true;
        return false;
    }
    feedParsingError_ = !readChart(*bytes);
    return !feedParsingError_;
}

void TopSongsParser::parse() {
    auto self = shared_from_this();
    std::lock_guard lock(lock_);
    try {
        abortParsingSession.store(false);
        feedParsingError_ = false;
        // The result is not tested: songs read before an error are still searched, and
        // feedParsingError() keeps the failure.
        beginParseTopSongsFeed(chartUrl());
        int taken = 0, found = 0;
        for (const auto& song : songs()) {
            if (abortParsingSession.load()) break;
            ++taken;
            if (song->videos && !song->videos->empty()) continue;
            // Counts only songs that got videos in this scan, so with a maximum of 50 more than 50
            // may be searched.
            if (found >= maxSongsToParse) break;
            // The first 20 songs may use the carrier network; the 21st stops the scan with the
            // alert. Songs skipped above count too.
            if (taken > 20 && ScanSupport::carrierOnly()) {
                ScanSupport::showNoWiFiAlert(
                    "To search for more music videos connect to the Internet using WiFi and launch this App again.");
                break;
            }
            if (!ScanSupport::canConnectToInternet()) break;
            YoutubeSearchEngine::initWithSong(song, 5000)->search();
            if (song->videos && !song->videos->empty()) {
                ++found;
                Utils::sendNotificationValue(kSongWithVideosNotification, self, platform::Value(platform::ObjectPtr(song)));
            }
        }
    } catch (const std::exception& e) {
        // The lines below still run after this, so observers hear of the end.
        QV_ERROR("top songs scan: %s", e.what());
    }
    // Not started any more before the end is told, so an observer of "tipd" may begin a new scan.
    parsingStarted_.store(false);
    Utils::sendNotification(kDoneNotification, self);
}
