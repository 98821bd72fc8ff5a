// NetworkPlaylist: the web service's downloads list. Forms the "gpls.ashx" request from the
// device's and the user's identity, fetches the reply into a temporary file, parses it into new
// MediaItem records and hands the list to its caller.
//
// Threads: made and used on the main thread. The fetch reports through the main run loop; the
// fetched reply is then read on a thread of its own (a long list would hold the window for
// seconds), which hands its reading back to the main thread, where the outcome is told.
// download() turns the main run loop (nested passes) until the outcome is known, so timers and
// touches go on meanwhile. Destroying the request stops and joins its reading thread: it is not
// dropped while holding a lock that the left-out lookup takes.
//
// Outcome: exactly one per request, a list or a failure text. An "error" element anywhere makes
// the request a failure ("Unknown passcode."), whatever else the reply holds. The reply file is
// deleted once read.
//
// Size: the reply is read a piece at a time and only its first kMaxListItems items become
// records, so memory follows what the screen can show, not what the service sends; the rest of
// the reply is still read through (for its "error" element and its well-formedness) and its items
// counted, and the log says that the list was cut (listedItems() tells the screen). Items whose
// file hash the left-out lookup answers yes for (setLeftOut: whether the library holds the song)
// are left out as they are read, before the cap counts: a list whose first items are all
// downloaded still shows the new songs after them. The lookup is asked on the reading thread, one
// item at a time, so the main thread does nothing for it however large the library is.
//
// Input from outside: the reply is parsed without external entities; an item whose "filename" or
// "filetype" could name another folder, or whose type is not a supported audio type, is left out
// of the list (logged), so no file of a listed track can land outside the tracks folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Library/MediaItem.h"
#include "Support/InternetFile.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/XmlParser.h"

// Told of the outcome on the main thread (queued); both optional.
class NetworkPlaylistDelegate {
public:
    virtual ~NetworkPlaylistDelegate() = default;
    virtual void playlistDownloadComplete(const std::vector<MediaItemPtr>& playlist) {}
    virtual void playlistFailedWithError(const std::string& message) {}
};

class NetworkPlaylist;
using NetworkPlaylistPtr = std::shared_ptr<NetworkPlaylist>;

class NetworkPlaylist : public platform::Object, public InternetFileDelegate {
public:
    static constexpr const char* kUnknownPasscode = "Unknown passcode.";
    static constexpr const char* kParseFailed = "Failed to get server playlist";
    // The most a downloads list reply may hold (it is fetched whole before it is read).
    static constexpr int64_t kMaxListBytes = int64_t(32) << 20;
    // The most items of a reply that become records: more than a person scrolls through on the
    // downloads screen; the items after them are counted, not kept.
    static constexpr size_t kMaxListItems = 2000;

    NetworkPlaylist() = default;
    ~NetworkPlaylist() override;
    NetworkPlaylist(const NetworkPlaylist&) = delete;
    NetworkPlaylist& operator=(const NetworkPlaylist&) = delete;

    // A request for the passcode text and the e-mail address (none or "" leaves the "e" pair
    // out); the delegate may be null.
    static NetworkPlaylistPtr initWithPassCode(const std::string& passCode, const std::optional<std::string>& emailAddress,
                                               std::shared_ptr<NetworkPlaylistDelegate> delegate);
    std::string className() const override { return "NetworkPlaylist"; }

    // The request URL: base URL, "RootFolder", "/gpls.ashx", then pc, di, dm, brd, v and e.
    static std::string requestUrl(const std::string& passCode, const std::optional<std::string>& emailAddress);
    // Percent-encodes every byte except the RFC 3986 unreserved characters and "@".
    static std::string escapeQueryValue(const std::string& text);
    // What the request says about the device: a stable identifier and the model name.
    static std::string deviceIdentifier();
    static std::string deviceModel();

    // Starts the fetch and returns at once.
    void startDownloading();
    // Fetches and parses, turning the run loop until done; the list on success, none on failure
    // (items parsed before a failure are not handed over).
    std::optional<std::vector<MediaItemPtr>> download();

    // Parses a reply document (the fetched file's bytes) on the calling thread and ends the
    // request with its outcome.
    void parseReply(const platform::Data& bytes);

    // InternetFileDelegate.
    void failedWithError(const std::string& message) override;
    void finishedDownloading() override;
    void progress(float fraction) override {}

    const std::string& url() const { return url_; }
    bool done() const { return done_; }
    bool error() const { return error_; }
    // The failure text of the outcome ("" on success).
    const std::string& errorMessage() const { return errorMessage_; }
    const std::vector<MediaItemPtr>& playlist() const { return playlist_; }
    // The items the last reply listed, kept or not.
    size_t listedItems() const { return listedItems_; }
    // Whether items that would have been kept were dropped past kMaxListItems.
    bool listWasCut() const { return cut_; }
    // Whether an item, by its file hash (never empty), is left out of the list. Called on the
    // reading thread, once for each item that has a hash: it must be safe there and must not wait
    // for the main thread. Set before the fetch; none keeps every item.
    using LeftOutLookup = std::function<bool(const std::string& fileHash)>;
    void setLeftOut(LeftOutLookup lookup) { leftOut_ = std::move(lookup); }
    // The items of the last reply left out by setLeftOut.
    size_t leftOutItems() const { return leftOutItems_; }
    const std::string& replyFilePath() const { return replyFilePath_; }

    // Text-to-number reading as the service's replies need it: leading white space skipped, the
    // longest valid prefix taken, 0 without a number; integers clamped to 32 bits.
    static float floatValue(const std::string& text);
    static int32_t intValue(const std::string& text);
    // "yyyy-MM-dd HH:mm:ss" in the local time zone; none when the text does not fit.
    static std::optional<platform::Date> dateValue(const std::string& text);

private:
    // What a reply holds, read on any thread.
    struct Reading {
        std::vector<MediaItemPtr> items;  // those of the first kMaxListItems items that were accepted
        size_t listedItems = 0;           // every <item> of the reply
        size_t leftOut = 0;               // items left out for their hash
        bool cut = false;                 // items to keep dropped past the cap
        bool sawError = false;            // an "error" element
        bool wellFormed = false;
        std::string parseError;
    };
    // Reads the parser's document (the file at filePath instead when given); stops early when
    // `cancelled` is set.
    static Reading read(platform::XmlParser& parser, const std::string* filePath, const std::atomic<bool>* cancelled,
                        const LeftOutLookup* leftOut = nullptr);
    // Ends the request with what a reading found (main thread).
    void conclude(Reading reading);
    void stopReading();
    void finish(bool failed, const std::string& message);

    std::vector<MediaItemPtr> playlist_;
    size_t listedItems_ = 0, leftOutItems_ = 0;
    bool cut_ = false;
    LeftOutLookup leftOut_;
    std::string url_;
    InternetFilePtr xmlInternetFile_;
    std::shared_ptr<NetworkPlaylistDelegate> delegate_;
    // The thread reading the fetched reply (joined before it is replaced and by the destructor),
    // and its stop flag.
    std::thread reader_;
    std::atomic<bool> readerCancelled_{false};
    bool error_ = false;
    bool done_ = false;
    std::string errorMessage_;
    std::string replyFilePath_;
};
