/*
 * Settles which addresses and size limit the video module uses, checks and hashes video ids, and
 * fetches feed replies. The address functions share pick() and differ in how they treat the
 * trailing slash, which callers rely on when they append a path. One mutex guards the overrides
 * and the limit, so they may be changed while other threads read them. downloadReply() applies the
 * limit in force when it is called.
 */
#include "Videos/VideoServices.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.h"

namespace VideoServices {
namespace {

std::mutex gMutex;
std::string gSite, gFeed, gStore;
size_t gMaxReplyBytes = 0;

constexpr size_t kDefaultMaxReplyBytes = 4u << 20;

std::string pick(const std::string& set, const char* env, const char* infoKey, const char* fallback) {
    std::string url;
    {
        // The override arrives as a reference to a shared string, so it is copied under the lock
        // and only the copy is used afterwards.
        std::lock_guard lock(gMutex);
        url = set;
    }
    if (url.empty())
        if (const char* e = std::getenv(env); e && *e) url = e;
    // An empty text counts as not set at each stage, so the search goes on to the next source.
    if (url.empty()) url = platform::bundle::infoValue(infoKey).stringOr("");
    if (url.empty()) url = fallback;
    return url;
}

std::string withoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string siteUrl() {
    std::string url = pick(gSite, "QUORVANE_VIDEO_SITE_URL", "VideoSiteURL", "https://www.youtube.com/");
    // back() needs a non-empty string, which the non-empty fallback given to pick() guarantees.
    if (url.back() != '/') url += '/';
    return url;
}

std::string dataFeedUrl() {
    return withoutTrailingSlash(pick(gFeed, "QUORVANE_VIDEO_FEED_URL", "VideoFeedURL", "https://gdata.youtube.com"));
}

std::string musicStoreFeedUrl() {
    return withoutTrailingSlash(
        pick(gStore, "QUORVANE_MUSIC_STORE_URL", "MusicStoreFeedURL", "https://itunes.apple.com"));
}

void setSiteUrl(std::string url) {
    std::lock_guard lock(gMutex);
    gSite = std::move(url);
}
void setDataFeedUrl(std::string url) {
    std::lock_guard lock(gMutex);
    gFeed = std::move(url);
}
void setMusicStoreFeedUrl(std::string url) {
    std::lock_guard lock(gMutex);
    gStore = std::move(url);
}

size_t maxReplyBytes() {
    std::lock_guard lock(gMutex);
    // Zero stands for "not set" and gives the default, 4 * 1,048,576 = 4,194,304 bytes.
    return gMaxReplyBytes ? gMaxReplyBytes : kDefaultMaxReplyBytes;
}
void setMaxReplyBytes(size_t bytes) {
    std::lock_guard lock(gMutex);
    gMaxReplyBytes = bytes;
}

bool isValidVideoId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        // Plain ASCII ranges keep the answer independent of the locale; a byte above 127 fails
        // them all.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string cacheKeyForVideoId(std::string_view id) {
    uint64_t h = 1469598103934665603ull;
    // Read as unsigned, because a negative char would be widened with its sign and change the
    // upper bits of the hash.
    for (unsigned char c : id) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // "v", 16 zero-padded digits and the closing null take 18 of the 24 bytes.
    char buf[24];
    std::snprintf(buf, sizeof buf, "v%016llx", (unsigned long long)h);
    return buf;
}

}  // namespace VideoServices

#include "Support/InternetFile.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"

namespace VideoServices {

namespace {
// Why a download failed, as words inside a sentence: the connection's own words up to their first
// colon ("Couldn't connect to server: ..." gives "couldn't connect to server"), or the failure
// text without its opening ("Download failed. Server is down." gives "server is down").
std::string failureWords(std::string text) {
    static const std::string prefix = "Download failed. ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    // Without a colon find() gives npos, and substr() then keeps the whole text.
    text = text.substr(0, text.find(':'));
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return "download failed";
    // The cast is needed because tolower() is undefined for negative char values.
    text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}
}  // namespace

std::optional<platform::Data> downloadReply(const std::string& url, std::string* error) {
    std::string folder = Utils::getTempDirPath();
    if (folder.empty()) {
        if (error) *error = "no temporary folder";
        return std::nullopt;
    }
    // A new uuid for each call keeps simultaneous downloads out of each other's files.
    std::string path = platform::paths::append(folder, Utils::newuuid() + ".xml");
    auto file = InternetFile::initWithUrl(url, path, nullptr);
    file->setMaxBytes(int64_t(maxReplyBytes()));
    bool ok = file->download();
    std::optional<platform::Data> bytes;
    if (ok) bytes = platform::files::read(path);
    // Done after the read and before the outcome is tested, so a failed download leaves no file
    // behind either.
    platform::files::remove(path);
    if (!ok || !bytes) {
        if (error) *error = ok ? "reply file unreadable" : failureWords(file->failureReason());
        return std::nullopt;
    }
    return bytes;
}

}  // namespace VideoServices
