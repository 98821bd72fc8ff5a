/*
 * Runs the party's HTTP server from start to shutdown and decides whether another song may be
 * taken. Starting and stopping the listener are handed to one worker thread while the caller
 * waits, so that thread must be running before either can do anything. Each accepted connection
 * becomes a PartyServerHTTPConnection, which comes back here for reply documents, room on the disk
 * and reasons to refuse. Disk checks combine the free space with what uploads have been promised
 * through UploadSpace. The published name and the song count are shared between threads under one
 * lock, while the two alert flags are atomic.
 */
#include "Networking/Party/PartyServerNetService.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "Networking/Party/PartyServerHTTPConnection.h"
#include "Networking/TransferredMedia.h"
#include "Support/AppUtils.h"
#include "Support/UploadSpace.h"
#include "Support/Utils.h"
#include "Support/XmlDocument.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/net/ServiceDirectory.h"

namespace {

// These limits are declared in two places each; the build stops if one is changed without its
// partner, since both sides must cut and refuse at the same size.
static_assert(PartyServerNetService::kMaxPeerTextCharacters == TransferredMedia::kMaxTextCharacters);
static_assert(PartyServerNetService::kMaxPeerIdBytes == TransferredMedia::kMaxIdBytes);
static_assert(PartyServerNetService::kMaxPlaylistReplyBytes == XmlFile::kMaxReplyBytes);

// Without a precision argument to_chars writes the fewest digits that read back to the same
// double, whatever the locale: 320.0 gives "320" and 0.5 gives "0.5". The longest such text is far
// shorter than 64 bytes, so the result's error code need not be looked at.
std::string shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A document that yields no data becomes an empty string, so callers get no separate failure
// signal.
std::string documentBytes(const XmlDocumentPtr& doc) {
    auto data = doc->documentDataWithEncoding(XmlDocument::kEncodingUTF8);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

}  // namespace

// --- Protocol --------------------------------------------------------------------------------------

std::string PartyServerNetService::rejectReasonString(int reason) {
    switch (reason) {
    case kNotRejected: return "Not rejected";
    case kStorageLimitExceeded: return "Storage limit exceeded";
    case kConnectionLimitExceeded: return "Connection limit exceeded";
    default: return "";
    }
}

void PartyServerNetService::capPeerText(std::string& text) { TransferredMedia::capText(text); }

std::string PartyServerNetService::sizeToString(platform::Size size) {
    return "{" + shortest(size.width) + ", " + shortest(size.height) + "}";
}

std::optional<platform::Size> PartyServerNetService::sizeFromString(const std::string& text) {
    double w = 0, h = 0;
    char close = 0;
    int used = 0;
    // Three conversions must succeed: both numbers and the closing character; %n is not counted in
    // the result. "{320, 40}" gives 3 with '}' and is taken, while "{320, 40" stops at 2 and gives
    // none. %c takes any character, hence the separate test for the brace.
    if (std::sscanf(text.c_str(), " { %lf , %lf %c%n", &w, &h, &close, &used) != 3 || close != '}') return std::nullopt;
    return platform::Size(w, h);
}

// For a reason of 1 the reply holds "acceptingSongs" "0" and "rejectSongsReason" "1". "%g" keeps
// six significant digits and drops trailing zeros, so a scale of 2.0 is sent as "2".
std::string PartyServerNetService::serverInfoDocument(double scale, platform::Size loudnessImageSize, int rejectReason) {
    auto doc = XmlDocument::initWithRootElementName("serverInfo");
    auto root = doc->rootElement();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", scale);
    root->appendChild("scale", buf);
    root->appendChild("loudnessImageSize", sizeToString(loudnessImageSize));
    root->appendChild("acceptingSongs", rejectReason == kNotRejected ? "1" : "0");
    if (rejectReason != kNotRejected) root->appendChild("rejectSongsReason", std::to_string(rejectReason));
    return documentBytes(doc);
}

std::string PartyServerNetService::submitSongDocument(int code, const std::string& message, int rejectReason) {
    auto doc = XmlDocument::initWithRootElementName("submitSong");
    auto root = doc->rootElement();
    // The refusal pair is separate from the code: a failed upload with the default reason carries
    // only "code" and "message".
    if (rejectReason != kNotRejected) {
        root->appendChild("acceptingSongs", "0");
        root->appendChild("rejectSongsReason", std::to_string(rejectReason));
    }
    root->appendChild("code", std::to_string(code));
    root->appendChild("message", message);
    return documentBytes(doc);
}

// --- The server ------------------------------------------------------------------------------------

PartyServerNetServicePtr PartyServerNetService::initWithName(const std::string& name) {
    return std::make_shared<PartyServerNetService>(name);
}

// Only settings are made here and the worker thread is started; no socket is opened until spawn().
// self() cannot be used yet, because no shared pointer owns the object during construction.
PartyServerNetService::PartyServerNetService(const std::string& name)
    : name_(name), replyCache_(std::make_unique<PlaylistReplyCache>()) {
    httpServer_.setDomain(netServiceDomain());
    httpServer_.setType(netServiceType());
    httpServer_.setName(name);
    httpServer_.setPort(0);
    httpServer_.setMaxConnections(kMaxOpenConnections);
    httpServer_.setMaxConnectionsPerPeer(kMaxConnectionsPerPeer);
    httpServer_.setIdleTimeoutSec(kIdleTimeoutSec);
    httpServer_.setHeaderTimeoutSec(kHeaderTimeoutSec);
    httpServer_.setLateWorkThreads(kSongCheckThreads);
    _serverThread.setCatchesExceptionsPerSlice(true);
    _serverThread.start("PartyServer");
}

// Null once the last owner has gone, which includes the whole of the destructor, so callers
// reached from there must test it.
std::shared_ptr<PartyServerNetService> PartyServerNetService::self() {
    return std::static_pointer_cast<PartyServerNetService>(weak_from_this().lock());
}

// stop() comes first because it does its work on the worker thread and returns at once if that
// thread has ended. It only empties the upload folder; the folder itself is removed here.
PartyServerNetService::~PartyServerNetService() {
    stop();
    _serverThread.stop();
    if (!tempPath_.empty()) platform::files::remove(tempPath_);
}

void PartyServerNetService::setFreeSpaceProbe(std::function<uint64_t()> probe) {
    UploadSpace::setFreeSpaceProbe(std::move(probe));
}

// Free space that cannot be read counts as 0, as on a full disk, so songs are refused rather than
// taken blindly.
uint64_t PartyServerNetService::availableStorageSpace() {
    return UploadSpace::freeSpace(platform::paths::documentsFolder()).value_or(0);
}

void PartyServerNetService::shutdown() {
    stop();
    _serverThread.stop();
}

bool PartyServerNetService::spawn(std::string* error) {
    if (!_serverThread.isRunning()) {
        if (error) *error = "The party server has been shut down";
        return false;
    }
    std::string err;
    bool ok = false;
    // The final true makes the call wait, which the lambda relies on: it writes to err and ok on
    // this stack frame.
    _serverThread.perform([&] { asyncStart(&err, &ok); }, true);
    if (!ok && error) *error = err;
    return ok;
}

void PartyServerNetService::asyncStart(std::string* error, bool* ok) {
    // A second spawn() on a listening server succeeds and leaves its port and connections alone.
    if (httpServer_.isRunning()) {
        *ok = true;
        return;
    }
    // A private folder for this server's upload files; whatever an earlier run left goes.
    if (tempPath_.empty()) {
        // Inside this process's own folder, which a later start removes once this process ends.
        std::string base = Utils::getProcessTempFolder();
        // With no base folder tempPath_ stays empty, and the check below turns that into a failed
        // start.
        if (!base.empty()) {
            tempPath_ = platform::paths::append(base, "party-" + Utils::newuuid());
            // Mode 0700 lets only the owning user into the folder.
            platform::files::createDirectory(tempPath_, true, 0700);
        }
    }
    // The result of creating the folder is not looked at above; this test is what catches a
    // failure, before anything listens.
    if (tempPath_.empty() || !platform::files::isDirectory(tempPath_)) {
        *error = "Cannot create a folder for received songs";
        *ok = false;
        return;
    }
    // The handlers are stored in httpServer_, a member of this object. A shared pointer in them
    // would keep the server alive through itself, and its destructor would not run.
    std::weak_ptr<PartyServerNetService> weak = self();
    httpServer_.setConnectionFactory([weak]() -> std::unique_ptr<platform::net::HttpConnection> {
        return std::make_unique<PartyServerHTTPConnection>(weak.lock());
    });
    httpServer_.setMaxBodyBytes(maxUploadBytes_);
    // An address set by setInterface() wins, then the directory's own; if both are empty the
    // server listens on every interface, logged as "*".
    std::string address = interface_;
    if (address.empty()) {
        auto directory = platform::ServiceDirectory::shared();
        if (directory) address = directory->listenAddress();
    }
    httpServer_.setInterface(address);
    httpServer_.setPort(0);
    httpServer_.setPublishHandler([weak](const platform::ServiceRecord& record, const platform::NetError* e) {
        if (auto self = weak.lock()) self->onPublished(record, e);
    });
    std::string why;
    *ok = httpServer_.start(&why);
    if (!*ok) {
        QV_WARN("Failed to start HTTP Server: %s", why.c_str());
        *error = why.empty() ? "The party server could not be started" : why;
    } else {
        QV_LOG("Party server \"%s\" listening on %s port %u", name_.c_str(), address.empty() ? "*" : address.c_str(),
               unsigned(httpServer_.port()));
    }
}

// Reached from the publish handler, after listening has begun, so a failure here is reported by
// notification and not through spawn()'s result.
void PartyServerNetService::onPublished(const platform::ServiceRecord& record, const platform::NetError* error) {
    auto me = self();
    if (error) {
        QV_WARN("The party could not be published: %s", error->description.c_str());
        Utils::sendNotificationValue(kPartyServerPublishFailed, me, platform::Value(error->description));
        return;
    }
    {
        // The name is stored before the notification goes out, so a receiver of it can read
        // publishedName(). The lock is released first, so that read does not wait on this call.
        std::lock_guard lock(lock_);
        publishedName_ = record.name;
    }
    Utils::sendNotification(kPartyServerStarted, me);
}

std::string PartyServerNetService::publishedName() const {
    std::lock_guard lock(lock_);
    return publishedName_;
}

// May be called repeatedly: with the thread ended or the HTTP server already stopped it returns
// early, so "partyServerStopped" is sent once for each run.
void PartyServerNetService::stop() {
    if (!_serverThread.isRunning()) return;
    bool wasRunning = false;
    // Waiting here means the HTTP server has stopped before the upload files are deleted below.
    _serverThread.perform(
        [&] {
            wasRunning = httpServer_.isRunning();
            httpServer_.stop();
        },
        true);
    if (!wasRunning) return;
    {
        std::lock_guard lock(lock_);
        publishedName_.clear();
    }
    httpServer_.setPort(0);  // the next start takes a new free port
    if (!tempPath_.empty()) {
        // A folder that cannot be listed is treated as empty.
        for (const auto& n : platform::files::list(tempPath_).value_or(std::vector<std::string>{}))
            platform::files::remove(platform::paths::append(tempPath_, n));
    }
    // During destruction there is no owner left to name as the object.
    if (auto me = self()) Utils::sendNotification(kPartyServerStopped, me);
}

namespace {

// Where received songs end: the documents folder's disk, shared with the desktop transfer.
std::string uploadDisk() { return platform::paths::documentsFolder(); }

}  // namespace

bool PartyServerNetService::canStoreUploadsOfSize(uint64_t count, bool showAlert, bool countUploadsUnderWay) {
    uint64_t free = availableStorageSpace();
    if (countUploadsUnderWay) free = UploadSpace::unpromisedSpace(uploadDisk(), free);
    // Strictly more is needed: with count at 31457280, exactly 31457280 free bytes are refused and
    // one more is enough.
    if (free > count) return true;
    if (showAlert) showStorageAlert();
    return false;
}

UploadSpace::Promise PartyServerNetService::promiseStorage(uint64_t count) {
    return UploadSpace::promise(uploadDisk(), availableStorageSpace(), count, kStorageReserveBytes);
}

// The empty promise is returned as it is, so the caller must test it before writing anything.
UploadSpace::Promise PartyServerNetService::promiseUploadOfSize(uint64_t count) {
    auto promise = promiseStorage(count);
    if (!promise) showStorageAlert();
    return promise;
}

bool PartyServerNetService::growUpload(UploadSpace::Promise& room, uint64_t count) {
    // Free space is read anew at each growth, since other programs may have filled the disk after
    // the upload began.
    if (room.grow(count, availableStorageSpace(), kStorageReserveBytes)) return true;
    showStorageAlert();
    return false;
}

void PartyServerNetService::showStorageAlert() {
    // exchange sets the flag and returns its old value in one step, so of several threads refusing
    // at once only one shows the alert. Stopping does not clear the flag, so a restarted server
    // stays quiet.
    if (!_showedStorageAlert.exchange(true)) {
        // The reserve, kStorageReserveBytes, is 30 MiB.
        appUtils().showAlert("Cannot add song",
                             "You are running low on free storage space. Please free up at least 30 MB on the disk that "
                             "holds your documents folder and try again.");
    }
}

bool PartyServerNetService::canAcceptNewConnectionShowAlert(bool showAlert) {
    // Connections that have sent a request count; one open and silent holds no guest's place.
    if (httpServer_.numberOfPeersWithRequestsUnderWay() < kConnectionLimit) return true;
    // showAlert is tested first so that a silent check does not use up the one alert.
    if (showAlert && !_showedConnectionAlert.exchange(true))
        appUtils().showAlert("Cannot add song", "Oops, you have too many connections open.");
    return false;
}

// Storage is tested before connections, so a guest refused on both counts is told of storage. Only
// the storage check may alert the host; the connection check is made silently.
int PartyServerNetService::rejectSongsReason(bool countUploadsUnderWay) {
    // Beside the uploads under way, one more upload's first room must fit above the reserve.
    const uint64_t room = countUploadsUnderWay ? kStorageReserveBytes + kUploadRoomBytes : kStorageReserveBytes;
    if (!canStoreUploadsOfSize(room, true, countUploadsUnderWay)) return kStorageLimitExceeded;
    if (!canAcceptNewConnectionShowAlert(false)) return kConnectionLimitExceeded;
    return kNotRejected;
}

void PartyServerNetService::onSongSuccessfullyReceived() {
    // Songs are installed on several worker threads, so two may finish together; the lock keeps
    // either from being lost in the count.
    std::lock_guard lock(lock_);
    ++_receivedSongCount;
}

uint32_t PartyServerNetService::receivedSongCount() const {
    std::lock_guard lock(lock_);
    return _receivedSongCount;
}
