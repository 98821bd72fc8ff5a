/*
 * Turns a passcode into a list of MediaItem records in stages linked by callbacks:
 * startDownloading has the reply saved to a temporary file, finishedDownloading starts a thread
 * that runs read over it, and conclude turns the resulting Reading into an outcome on the main
 * thread. The parse collects its results in a local Reading, so the reading thread shares just the
 * stop flag with the request. A failed fetch and a completed parse both end in finish, where done_
 * lets the first outcome win. parseReply joins at the parse stage with bytes already in memory.
 */
#include "Networking/NetworkPlaylist.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Library/MediaItem.h"
#include "Library/TrackNumbers.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/XmlParser.h"

NetworkPlaylistPtr NetworkPlaylist::initWithPassCode(const std::string& passCode,
                                                     const std::optional<std::string>& emailAddress,
                                                     std::shared_ptr<NetworkPlaylistDelegate> delegate) {
    // Shared ownership is required: startDownloading, download and finishedDownloading call
    // shared_from_this, which throws on an object that no shared_ptr owns.
    auto p = std::make_shared<NetworkPlaylist>();
    p->playlist_.reserve(3);
    p->delegate_ = std::move(delegate);
    p->url_ = requestUrl(passCode, emailAddress);
    return p;
}

std::string NetworkPlaylist::escapeQueryValue(const std::string& text) {
    // "@" stays readable in an e-mail address; the service has always been sent it that way.
    static constexpr auto keep = platform::kUrlUnreserved.plus("@");
    // A passcode "a&b c" becomes "a%26b%20c", so its "&" cannot start another query pair. A "+" in
    // an e-mail address becomes "%2B", since servers commonly read a bare "+" in a query as a
    // space.
    return platform::percentEncode(text, keep);
}

std::string NetworkPlaylist::deviceIdentifier() {
    // The machine id is confidential to the machine: the service gets the same keyed digest of it
    // that party peers get, stable across runs.
    return MediaItem::deviceUniqueIdentifier();
}

// Whatever is not an iPad is reported as "iPhone".
std::string NetworkPlaylist::deviceModel() { return Utils::isiPad() ? "iPad" : "iPhone"; }

std::string NetworkPlaylist::requestUrl(const std::string& passCode, const std::optional<std::string>& emailAddress) {
    // The folder goes into the path as it stands, unescaped, so the bundle value must already be
    // valid URL text. A missing value counts as "".
    std::string root = platform::bundle::infoValue("RootFolder").stringOr("");
    std::string version = platform::bundle::infoValue("CFBundleVersion").stringOr("");
    std::string url = UserData::webServiceBaseUrl() + root + "/gpls.ashx?";
    url += "pc=" + escapeQueryValue(passCode);
    url += "&di=" + escapeQueryValue(deviceIdentifier());
    url += "&dm=" + escapeQueryValue(deviceModel());
    url += "&brd=" + std::to_string(UserData::getProductBrandID());
    url += "&v=" + escapeQueryValue(version);
    if (emailAddress && !emailAddress->empty()) url += "&e=" + escapeQueryValue(*emailAddress);
    return url;
}

NetworkPlaylist::~NetworkPlaylist() { stopReading(); }

// Main thread: blocks until the reading thread has ended. The flag is raised before the join, so
// that a long parse gives up at its next start tag, and lowered afterwards, because a later
// reading would otherwise abort at its first element.
void NetworkPlaylist::stopReading() {
    if (!reader_.joinable()) return;
    readerCancelled_ = true;
    reader_.join();
    readerCancelled_ = false;
}

void NetworkPlaylist::startDownloading() {
    // An earlier reading must end before the fields are reset and replyFilePath_ is replaced; it
    // also leaves reader_ free, without which finishedDownloading would ignore the new reply.
    stopReading();
    done_ = false;
    error_ = false;
    errorMessage_.clear();
    playlist_.clear();
    listedItems_ = 0;
    replyFilePath_ = platform::paths::append(platform::paths::tempBase(), Utils::newuuid() + ".xml");
    auto self = std::static_pointer_cast<NetworkPlaylist>(shared_from_this());
    xmlInternetFile_ = InternetFile::initWithUrl(url_, replyFilePath_, self);
    // The list is fetched whole before it is read: a server cannot make it larger than this.
    xmlInternetFile_->setMaxBytes(kMaxListBytes);
    // ... and arrives whole within the deadline of a short document: a service trickling its
    // reply shows its failure on the downloads screen instead of "Loading" for minutes.
    xmlInternetFile_->setDeadline(platform::kDocumentDeadlineSec);
    xmlInternetFile_->startDownloading();
}

std::optional<std::vector<MediaItemPtr>> NetworkPlaylist::download() {
    // The nested run loop passes can run code that drops the caller's last reference; this one
    // keeps the object alive until the result has been copied out.
    auto keepAlive = shared_from_this();
    startDownloading();
    auto& loop = platform::RunLoop::current();
    while (!done_) loop.runOnce(1.0);
    if (error_) return std::nullopt;
    return playlist_;
}

void NetworkPlaylist::failedWithError(const std::string& message) {
    if (done_) return;
    xmlInternetFile_.reset();
    finish(true, message);
}

void NetworkPlaylist::finishedDownloading() {
    // A second call while a reading is under way is ignored: assigning to a joinable std::thread
    // would terminate the program.
    if (done_ || reader_.joinable()) return;
    xmlInternetFile_.reset();
    // The reading thread keeps no hold on the request: a request dropped meanwhile stops and
    // joins it, and the reading then finds nobody to tell.
    std::weak_ptr<NetworkPlaylist> weak = std::static_pointer_cast<NetworkPlaylist>(shared_from_this());
    // The path and the lookup are copied, so later changes to the request do not reach the running
    // thread. The flag is passed by address, which holds because the destructor joins the thread
    // before the members go.
    reader_ = std::thread([weak, path = replyFilePath_, cancelled = &readerCancelled_, leftOut = leftOut_] {
        platform::setCurrentThreadName("downloads list");
        platform::XmlParser parser;
        auto reading = std::make_shared<Reading>(read(parser, &path, cancelled, &leftOut));
        // Removed before the cancel check, so a cancelled reading leaves no reply file behind
        // either.
        platform::files::remove(path);
        // On cancel the main thread is waiting in stopReading and wants no result; the partial
        // reading is dropped here.
        if (cancelled->load()) return;
        platform::performOnMainThread(
            [weak, reading] {
                // The weak pointer is locked here on the main thread and not on the reading
                // thread, where releasing the last reference would run the destructor and make the
                // thread join itself.
                if (auto self = weak.lock()) {
                    if (self->reader_.joinable()) self->reader_.join();
                    self->conclude(std::move(*reading));
                }
            },
            false);
    });
}

void NetworkPlaylist::finish(bool failed, const std::string& message) {
    if (done_) return;
    // Set before anything is queued, so a late callback from the fetch or the parse cannot produce
    // a second outcome.
    done_ = true;
    error_ = failed;
    errorMessage_ = failed ? message : "";
    if (!delegate_) return;
    // The queued calls hold their own copies of the delegate pointer and of the list or message,
    // so they still work if the request is destroyed or restarted before they run.
    auto d = delegate_;
    if (failed) {
        platform::performOnMainThread([d, message] { d->playlistFailedWithError(message); }, false);
    } else {
        auto list = playlist_;
        platform::performOnMainThread([d, list] { d->playlistDownloadComplete(list); }, false);
    }
}

namespace {

bool acceptItem(const MediaItem& item) {
    std::string name = item.fileName();
    // The name must equal its own plain form; one that plainFileName would alter is refused, not
    // repaired.
    if (name.empty() || platform::paths::plainFileName(name) != name) {
        QV_WARN("downloads list: item \"%s\" left out: unusable file name",
                platform::escapeControlCharacters(name).c_str());
        return false;
    }
    // An empty type is accepted. Otherwise it is compared in lower case, so "MP3" is looked up as
    // "mp3". The cast to unsigned char is needed because std::tolower is undefined for negative
    // char values.
    std::string type = item.fileType();
    std::string lower;
    for (char c : type) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (!type.empty() && (!platform::paths::isSafeComponent(type) || !Utils().getSupportedAudioFileTypes().count(lower))) {
        QV_WARN("downloads list: item \"%s\" left out: unsupported file type \"%s\"",
                platform::escapeControlCharacters(name).c_str(), platform::escapeControlCharacters(type).c_str());
        return false;
    }
    return true;
}

// A track's numbers as the service sends them, by the rule every peer's are read with: a number no
// track may have is none, as when the list gives none.
std::optional<double> duration(const std::string& text) {
    double seconds = double(NetworkPlaylist::floatValue(text));
    if (!tracknumbers::isAcceptableDuration(seconds)) return std::nullopt;
    return seconds;
}

std::optional<float> bpm(const std::string& text) {
    float v = NetworkPlaylist::floatValue(text);
    if (!MediaItem::isAcceptableBpm(v)) return std::nullopt;
    return v;
}

// Seconds into the track.
std::optional<float> cuePoint(const std::string& text) {
    float v = NetworkPlaylist::floatValue(text);
    // strtof also reads "nan" and "inf", which are refused here along with negative values. Text
    // without a number reads as 0 and so gives a cue point at 0 seconds, not none.
    if (!std::isfinite(v) || v < 0.0f) return std::nullopt;
    return v;
}

// Called at the end tag with the element's whole text. Unknown names are ignored, a repeated
// element overwrites the earlier value, and "promo" counts by its presence, whatever its text.
void storeField(MediaItem& m, const std::string& e, const std::string& v) {
    if (e == "title") m.setTitle(v);
    else if (e == "artist") m.setArtist(v);
    else if (e == "duration") m.setDuration(duration(v));
    else if (e == "incuepoint") m.setInCuePoint(cuePoint(v));
    else if (e == "outcuepoint") m.setOutCuePoint(cuePoint(v));
    else if (e == "filename") m.setFileName(v);
    else if (e == "filetype") m.setFileType(v);
    else if (e == "filehash") m.setFileHash(v);
    else if (e == "filesize") m.setFileSize(int64_t(uint32_t(NetworkPlaylist::intValue(v))));
    else if (e == "url") m.setUrl(v);
    else if (e == "bpm" || e == "bpm1") m.setBpm(bpm(v));
    else if (e == "fcb") m.setFirstCommonBeat(tracknumbers::beatIndexFromText(v));
    else if (e == "loudnessimageurl") m.setLoudnessImageUrl(v);
    else if (e == "spectralimageurl") m.setSpectralImageUrl(v);
    else if (e == "beatsfileurl") m.setBeatsfileUrl(v);
    else if (e == "coverimageurl") m.setCoverImageUrl(v);
    else if (e == "squareCoverimageurl") m.setSquareCoverImageUrl(v);
    else if (e == "previewlowurl") m.setPreviewLowUrl(v);
    else if (e == "previewhighurl") m.setPreviewHighUrl(v);
    else if (e == "dateuploaded") m.setDateUploaded(NetworkPlaylist::dateValue(v));
    else if (e == "promo") m.setPromoTrack(true);
    else if (e == "buyurl") m.setITunesBuyUrl(v);
}

}  // namespace

NetworkPlaylist::Reading NetworkPlaylist::read(platform::XmlParser& parser, const std::string* filePath,
                                               const std::atomic<bool>* cancelled, const LeftOutLookup* leftOut) {
    // An empty std::function throws when called, so an unset lookup is treated like no lookup at
    // all.
    if (leftOut && !*leftOut) leftOut = nullptr;
    Reading reading;
    MediaItemPtr item;  // the item being read; none past the cap
    bool pastCap = false;     // an item read past the cap: only its hash is kept, to know whether it counts
    std::string pastCapHash;
    std::string text;
    bool storingCharacters = false;
    auto isLeftOut = [leftOut](const std::string& hash) { return leftOut && !hash.empty() && (*leftOut)(hash); };
    // The handlers refer to local variables of this method, so the parser must not run them again
    // after it returns.
    parser.onStartElement = [&](const std::string& name, const platform::XmlParser::Attributes&) {
        if (cancelled && cancelled->load()) return parser.abort();
        if (name == "item") {
            ++reading.listedItems;
            // The cap is measured in accepted items, not listed ones. With 500 items left out and
            // the next 2000 accepted, the 2501st is the first past the cap.
            pastCap = reading.items.size() >= kMaxListItems;
            pastCapHash.clear();
            if (!pastCap) item = MediaItem::init();
        } else if (name == "error") {
            reading.sawError = true;
        } else if (name != "items" && (item || (pastCap && leftOut && name == "filehash"))) {
            text.clear();
            storingCharacters = true;
        }
    };
    parser.onCharacters = [&](std::string_view piece) {
        // The parser may deliver one element's text in several pieces, so they are joined until
        // the end tag.
        if (storingCharacters) text.append(piece);
    };
    parser.onEndElement = [&](const std::string& name) {
        if (name == "item") {
            // Decided at the end tag because the hash may stand anywhere in the item. The lookup
            // comes first, so a song it claims counts as left out even when its file name is
            // unusable. An item that acceptItem refuses adds to neither leftOut nor cut.
            if (item && isLeftOut(item->fileHash())) ++reading.leftOut;
            else if (item && acceptItem(*item)) reading.items.push_back(item);
            else if (pastCap && isLeftOut(pastCapHash)) ++reading.leftOut;
            else if (pastCap) reading.cut = true;
            // Past the cap no new record is made, so one left standing here would take the next
            // item's fields and be listed again.
            item.reset();
            pastCap = false;
        } else if (item) {
            storeField(*item, name, text);
        } else if (pastCap && name == "filehash") {
            pastCapHash = text;
        }
        storingCharacters = false;
    };
    reading.wellFormed = filePath ? parser.parseFile(*filePath) : parser.parse();
    if (!reading.wellFormed) reading.parseError = parser.errorDescription();
    return reading;
}

void NetworkPlaylist::parseReply(const platform::Data& bytes) {
    platform::XmlParser parser(bytes);
    conclude(read(parser, nullptr, nullptr));
}

// Malformed XML is tested first, so a broken reply ends with kParseFailed even if an "error"
// element was seen. The counts are stored for failures too, and a well-formed reply without items
// is a success with an empty list.
void NetworkPlaylist::conclude(Reading reading) {
    if (done_) return;
    listedItems_ = reading.listedItems;
    leftOutItems_ = reading.leftOut;
    cut_ = reading.cut;
    if (!reading.wellFormed) {
        QV_WARN("downloads list: reply is not well-formed XML: %s", reading.parseError.c_str());
        finish(true, kParseFailed);
    } else if (reading.sawError) {
        finish(true, kUnknownPasscode);
    } else {
        if (listWasCut() && leftOutItems_ == 0)
            QV_WARN("downloads list: the reply lists %zu items; only the first %zu are read", listedItems_, kMaxListItems);
        else if (listWasCut())
            QV_WARN("downloads list: the reply lists %zu items, %zu of them in the library; only the first %zu others are read",
                    listedItems_, leftOutItems_, kMaxListItems);
        playlist_ = std::move(reading.items);
        finish(false, "");
    }
}

float NetworkPlaylist::floatValue(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    // "128.5 x" gives 128.5. A number too large for a float comes back as infinity, which callers
    // must check for.
    float v = std::strtof(s, &end);
    return end == s ? 0.0f : v;
}

int32_t NetworkPlaylist::intValue(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtoll stops at the 64-bit limits when the text overflows, so the clamps below still catch
    // it: "3000000000" gives 2147483647.
    long long v = std::strtoll(s, &end, 10);
    if (end == s) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

std::optional<platform::Date> NetworkPlaylist::dateValue(const std::string& text) {
    // Exactly "dddd-dd-dd dd:dd:dd".
    static const char* shape = "dddd-dd-dd dd:dd:dd";
    // The length is checked first, so the loop and the fixed substr positions below stay within
    // the text.
    if (text.size() != 19) return std::nullopt;
    for (size_t i = 0; i < 19; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = std::atoi(text.substr(0, 4).c_str()) - 1900;
    tm.tm_mon = std::atoi(text.substr(5, 2).c_str()) - 1;
    tm.tm_mday = std::atoi(text.substr(8, 2).c_str());
    tm.tm_hour = std::atoi(text.substr(11, 2).c_str());
    tm.tm_min = std::atoi(text.substr(14, 2).c_str());
    tm.tm_sec = std::atoi(text.substr(17, 2).c_str());
    // Month "00" becomes -1 and passes this test, but mktime turns it into December of the year
    // before, and the comparison below refuses it.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;
    int mday = tm.tm_mday, mon = tm.tm_mon;
    // Lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    // mktime normalizes impossible days instead of failing: 30 February 2024 becomes 1 March, so
    // the day and month saved above no longer match.
    std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1) || tm.tm_mday != mday || tm.tm_mon != mon) return std::nullopt;  // 31 April etc.
    return platform::Date::fromUnixTime(double(t));
}
