// Shared pieces of the music-video tests: a fresh documents folder, the video service, the music
// store and the web service all served by one loopback fixture server from a temporary folder,
// and Atom feeds written by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Support/NetworkStatus.h"
#include "Videos/VideoPlaylistsManager.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Downloads/DownloadsTestSupport.h"

namespace vtest {

// One feed entry.
struct Entry {
    std::string id;
    std::string title;
    long views = 10000;     // < 0: no yt:statistics element
    std::string thumb = "hqdefault.jpg";  // "": no thumbnail
    int seconds = 200;
    std::string uploaded = "2010-06-01T12:30:45.000Z";
};

inline std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

inline std::string feedXml(const std::vector<Entry>& entries) {
    std::string x = "<?xml version='1.0' encoding='UTF-8'?>\n<feed xmlns='http://www.w3.org/2005/Atom' "
                    "xmlns:media='http://search.yahoo.com/mrss/' xmlns:yt='http://gdata.youtube.com/schemas/2007' "
                    "xmlns:gd='http://schemas.google.com/g/2005'><title>Videos</title>\n";
    for (const auto& e : entries) {
        std::string id = xmlEscaped(e.id), title = xmlEscaped(e.title);
        x += "<entry><title>" + title + "</title><media:group><media:description>About " + title +
             "</media:description><media:category>Music</media:category>";
        if (!e.thumb.empty())
            x += "<media:thumbnail url='http://img.example/vi/" + id + "/" + e.thumb + "' height='360' width='480'/>";
        x += "<yt:duration seconds='" + std::to_string(e.seconds) + "'/><yt:uploaded>" + e.uploaded +
             "</yt:uploaded><yt:videoid>" + id + "</yt:videoid></media:group>"
             "<gd:rating average='4.5' max='5' min='1' numRaters='12'/>";
        if (e.views >= 0)
            x += "<yt:statistics favoriteCount='7' viewCount='" + std::to_string(e.views) + "'/>";
        x += "</entry>\n";
    }
    return x + "</feed>\n";
}

// Documents folder, network answers, and the services at the fixture server.
class VideosEnvironment {
public:
    VideosEnvironment() {
        // Replies are downloaded to the process's temporary folder: one of its own, so that the
        // count of reply files left over is not disturbed by tests running beside this one.
        const char* old = std::getenv("TMPDIR");
        oldTmpDir_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        platform::paths::setDocumentsFolder(documents.path());
        NetworkStatus::setFakeStatuses(NetworkStatuses{2, 2, 2});
        VideoPlaylistsManager::resetShared();
        if (service.running()) {
            std::string base = service.server().baseUrl();
            VideoServices::setDataFeedUrl(base + "yt");
            VideoServices::setMusicStoreFeedUrl(base + "store");
            VideoServices::setSiteUrl("http://videos.example/");
        }
    }
    ~VideosEnvironment() {
        VideoPlaylistsManager::resetShared();
        VideoServices::setDataFeedUrl("");
        VideoServices::setMusicStoreFeedUrl("");
        VideoServices::setSiteUrl("");
        VideoServices::setMaxReplyBytes(0);
        NetworkStatus::setFakeStatuses(std::nullopt);
        if (oldTmpDir_) ::setenv("TMPDIR", oldTmpDir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    // The search feed's reply (every query gets it).
    void putSearchReply(const std::string& xml) { service.put("yt/feeds/api/videos", xml); }
    std::string searchFile() const { return service.path("yt/feeds/api/videos"); }
    // Requests the server saw whose target starts with prefix.
    std::vector<std::string> requestsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }
    // Files in the temporary folder that replies are downloaded to.
    static size_t replyFilesLeft() {
        auto names = platform::files::list(Utils::getTempDirPath());
        size_t n = 0;
        if (names)
            for (const auto& name : *names)
                if (name.size() > 4 && (name.ends_with(".xml") || name.ends_with(".part"))) ++n;
        return n;
    }

    qvtest::TempDir temp;
    std::optional<std::string> oldTmpDir_;
    qvtest::TempDir documents;
    dltest::EditionResources resources;
    dltest::Service service;
};

}  // namespace vtest
