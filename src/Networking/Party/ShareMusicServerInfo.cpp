/*
 * Keeps a guest's link to one DJ: the chosen service, what the DJ has told about itself, and the
 * queue of songs to send. setServer clears the old state and, after a delay, requests the server
 * information on a background thread; the result is applied on the main thread. Songs go out one
 * at a time: each reports its end through the delegate methods, which post a notification and
 * start the next waiting song. One mutex guards the service, the queue and the texts, and it is
 * released before a song is started or cancelled, because the song calls back into the link.
 */
#include "Library/ShareMusicServerInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Library/MediaItem.h"
#include "Library/MediaItemImporter.h"
#include "Library/iPodLibraryUtils.h"
#include "Networking/Party/GuestBackgroundThreads.h"
#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Networking/Party/SharedSong.h"
#include "Support/Utils.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Alert.h"

namespace {

// Seconds before the first request to a new DJ, and between a failed request and the next try. All
// links share them; a change counts from the next scheduling and leaves requests already scheduled
// as they are.
std::atomic<double> gFirstRequestDelaySec{1.0};
std::atomic<double> gRetryDelaySec{10.0};

// NaN and both infinities give lo, so an infinite size becomes 0 and not the maximum. The test
// must come first, since std::clamp hands a NaN back unchanged.
double clampFinite(double v, double lo, double hi) {
    if (!std::isfinite(v)) return lo;
    return std::clamp(v, lo, hi);
}

}  // namespace

bool ShareMusicServerInfo::canSendMusic() { return MediaItemImporter::canImportiPodTracks(); }

void ShareMusicServerInfo::setRequestDelays(double firstSec, double retrySec) {
    gFirstRequestDelaySec = firstSec;
    gRetryDelaySec = retrySec;
}

std::shared_ptr<ShareMusicServerInfo> ShareMusicServerInfo::init() { return std::make_shared<ShareMusicServerInfo>(); }

// The worker thread runs from construction on, so connectionsThread has a loop to offer until the
// destructor stops it.
ShareMusicServerInfo::ShareMusicServerInfo() {
    arrSharedSongs.reserve(1);
    _clientConnectionsThread = std::make_unique<platform::WorkerThread>();
    _clientConnectionsThread->start("party guest");
}

ShareMusicServerInfo::~ShareMusicServerInfo() {
    platform::RunLoop::main().cancelPerforms(this);
    // The uploads belong to the link's thread: the songs go before it stops.
    std::vector<SharedSongPtr> songs;
    {
        // The songs move to a local list under the lock and are let go without it: releasing the
        // last reference to a song runs its destructor, which cancels its transfer.
        std::lock_guard l(lock);
        songs.swap(arrSharedSongs);
        setProcessingSongs.clear();
    }
    if (_clientConnectionsThread) {
        // Screens may still hold songs: their uploads end here, on the thread they belong to.
        _clientConnectionsThread->perform(
            [&songs] {
                // The list is captured by reference, which holds only because perform is told to
                // wait (the true below) before the destructor goes on.
                for (auto& song : songs) song->dropConnection();
                songs.clear();
            },
            true);
        if (std::this_thread::get_id() == _clientConnectionsThread->id()) {
            // The last holder let go on the link's own thread, which cannot join itself: the
            // main thread stops it once this call has returned.
            std::shared_ptr<platform::WorkerThread> worker(_clientConnectionsThread.release());
            // The lambda's shared pointer keeps the worker alive until stop has run, after this
            // link itself is gone.
            platform::performOnMainThread([worker] { worker->stop(); }, false);
        } else {
            _clientConnectionsThread->stop();
        }
    }
}

// --- The DJ ------------------------------------------------------------------------------------

void ShareMusicServerInfo::setServer(const platform::ServiceRecord& service) {
    {
        std::lock_guard l(lock);
        // Choosing the same DJ again keeps its queue and information and only forgets earlier
        // failures, so an alert can be shown once more. resetFailureInfo takes no lock, so it can
        // be called with this one held.
        if (_partyServerService && isSameServer(*_partyServerService, service)) {
            resetFailureInfo();
            return;
        }
        _partyServerService = service;
    }
    // Raised before the reset, so that an answer still on its way from the former DJ fails the
    // generation check in asyncRequestServerInfo and cannot refill the values cleared here.
    ++_serverGeneration;
    resetServerInfo();
    post("ssNewServer");
    std::weak_ptr<ShareMusicServerInfo> weak = weakSelf();
    // The weak pointer turns a firing after the link is gone into nothing, whichever run loop it
    // was scheduled on.
    platform::RunLoop::current().performAfter(gFirstRequestDelaySec.load(), this, [weak] {
        if (auto self = weak.lock()) self->asyncRequestServerInfo();
    });
}

std::optional<platform::ServiceRecord> ShareMusicServerInfo::server() const {
    std::lock_guard l(lock);
    return _partyServerService;
}

std::string ShareMusicServerInfo::serverName() const {
    std::lock_guard l(lock);
    return _partyServerService ? _partyServerService->name : "";
}

namespace {
// Returns an empty string when no DJ is chosen or its service gives no authority.
// asyncRequestServerInfo and the songs read an empty URL as "Can't resolve DJ".
std::string routeURL(const std::optional<platform::ServiceRecord>& service, const std::string& path) {
    if (!service) return "";
    auto authority = httpURIAuthority(*service);
    return authority ? *authority + path : "";
}
}  // namespace

std::string ShareMusicServerInfo::serverInfoRequestURL() const {
    return routeURL(server(), PartyServerNetService::serverInfoRequestPath());
}

std::string ShareMusicServerInfo::submitSongRequestURL() const {
    return routeURL(server(), PartyServerNetService::submitSongRequestPath());
}

std::string ShareMusicServerInfo::currentPlaylistRequestURL() const {
    return routeURL(server(), PartyServerNetService::currentPlaylistRequestPath());
}

// A rating of 1 is sent as "like" and 2 as "dislike"; any other number goes out with an empty
// rating value and is not refused here. Without a resolvable DJ the result is empty.
std::string ShareMusicServerInfo::urlStringForRatingSong(const MediaItem& song, int rating) const {
    std::string base = routeURL(server(), PartyServerNetService::submitRatingRequestPath());
    if (base.empty()) return "";
    std::string ratingText = rating == 1 ? "like" : rating == 2 ? "dislike" : "";
    // Values are percent-encoded: a hash or an id holding "&" or "=" cannot change the query.
    return base + "?itemHash=" + percentEncodeQueryValue(song.fileHash()) +
           "&udid=" + percentEncodeQueryValue(MediaItem::deviceUniqueIdentifier()) + "&rating=" + ratingText;
}

// --- Server information --------------------------------------------------------------------------

platform::Size ShareMusicServerInfo::loudnessImageSize() const {
    return platform::Size(_serverLoudnessImageWidth.load(), _serverLoudnessImageHeight.load());
}

// Returns to the state of a DJ that has told nothing yet: scale 1, image size 0 by 0 (which a
// song's import reads as "not told") and no songs accepted. The queue is emptied as well.
void ShareMusicServerInfo::resetServerInfo() {
    _serverScreenScale = 1.0;
    _serverLoudnessImageWidth = 0.0;
    _serverLoudnessImageHeight = 0.0;
    _serverCanAcceptSongs = false;
    std::vector<SharedSongPtr> dropped;
    {
        // The queue is emptied before the songs are cancelled. cancelProcessing calls back into
        // the link, where songPtr no longer finds the song, so a dropped song posts no "ssFailed"
        // and does not start the next one.
        std::lock_guard l(lock);
        dropped.swap(arrSharedSongs);
        setProcessingSongs.clear();
    }
    // Songs of the earlier DJ stop where they are.
    for (auto& song : dropped)
        if (!song->done()) song->cancelProcessing();
    resetFailureInfo();
}

// The URL and the generation are taken now, on the calling thread; fetching and parsing happen on
// a guest thread, and the main thread judges the result. An empty URL makes no request but takes
// the same failure path, so it too is tried again before the screens are told.
void ShareMusicServerInfo::asyncRequestServerInfo() {
    std::weak_ptr<ShareMusicServerInfo> weak = weakSelf();
    std::string url = serverInfoRequestURL();
    unsigned generation = _serverGeneration.load();
    // The thread never owns the link: it hands its result to the main thread, where the link may
    // be gone.
    runGuestBackgroundThread("party info", [weak, url, generation] {
        XmlFilePtr xml;
        std::string failure;
        if (url.empty()) {
            failure = "Can't resolve DJ";
        } else {
            xml = XmlFile::initWithUrlString(url, &guestBackgroundRequestsCancelled());
            if (xml->error()) failure = xml->errorMessage();
        }
        // Settled before parsing, so it speaks of the download alone. A parse error shows up later
        // through xml->error(), which leaves no document to read.
        bool loaded = failure.empty();
        if (loaded) xml->beginParsing();
        platform::performOnMainThread(
            [weak, xml, failure, loaded, generation] {
                auto self = weak.lock();
                // An outdated answer is dropped whole: it neither counts as a failure nor
                // schedules another request.
                if (!self || self->_serverGeneration.load() != generation) return;
                if (!loaded) {
                    self->onServerInfoLoadFailed(failure.empty() ? "Failed to load XML" : failure);
                    return;
                }
                XmlDocumentPtr doc = xml->error() ? nullptr : xml->responseDoc();
                // Only a "serverInfo" document is the DJ's information: any other (a web page, a
                // reply of another service) is no answer, and no song is sent on it.
                if (doc && doc->rootElement() && doc->rootElement()->name() == "serverInfo") {
                    // The values are read and the failure count cleared before the notification
                    // goes out, so observers of "ssServerInfo" find the new state.
                    self->readServerInfo(*doc);
                    self->onServerConnectionSuccess();
                    self->post("ssServerInfo");
                    return;
                }
                self->onServerInfoLoadFailed(xml->errorMessage().empty() ? "Invalid DJ response" : xml->errorMessage());
            },
            false);
    });
}

void ShareMusicServerInfo::requestServerInfo() { asyncRequestServerInfo(); }

void ShareMusicServerInfo::onServerInfoLoadFailed(const std::string& text) {
    QV_WARN("party: the DJ's server information could not be read: %s", platform::escapeControlCharacters(text).c_str());
    // The failure is counted first because connectionFailed is asked right after. The first
    // failure schedules another request, 10 seconds later by default; the second posts
    // "ssServerInfo" and schedules nothing. Success posts the same name, so an observer must ask
    // the link which of the two it was.
    onServerConnectionError(text);
    // After the second failure in a row the screens are told (load and parse failures alike).
    if (connectionFailed())
        post("ssServerInfo");
    else
        delayRequestServerInfo();
}

void ShareMusicServerInfo::delayRequestServerInfo() {
    std::weak_ptr<ShareMusicServerInfo> weak = weakSelf();
    platform::RunLoop::main().performAfter(gRetryDelaySec.load(), this, [weak] {
        if (auto self = weak.lock()) self->asyncRequestServerInfo();
    });
}

void ShareMusicServerInfo::readServerInfo(const XmlDocument& document) {
    XmlElementPtr root = document.rootElement();
    if (!root) return;
    auto children = root->mapChildren();
    // Tells a missing element from an empty one: missing gives nullopt and leaves the current
    // value alone, empty gives "" and is read as a value. An empty "acceptingSongs" therefore
    // means no, while an absent one changes nothing.
    auto text = [&children](const char* name) -> std::optional<std::string> {
        auto it = children.find(name);
        if (it == children.end()) return std::nullopt;
        return it->second->innerText().value_or("");
    };
    // What the DJ asks for is bounded: the guest renders images of this size, at the scale of a
    // loudness image its package can carry nearest the DJ's (a DJ at scale 3 gets scale 2).
    if (auto scale = text("scale")) _serverScreenScale = MediaItem::nearestPackageScale(std::strtod(scale->c_str(), nullptr));
    if (auto accepting = text("acceptingSongs")) {
        const std::string& a = *accepting;
        // The first letter decides, or else the number: "Yes", "true", "1" and "-1" accept songs;
        // "No", "0" and an empty text do not.
        bool yes = !a.empty() && (a[0] == 'Y' || a[0] == 'y' || a[0] == 'T' || a[0] == 't' ||
                                  (std::atoi(a.c_str()) != 0));
        _serverCanAcceptSongs = yes;
    }
    if (auto size = text("loudnessImageSize")) {
        // A size that does not read as one is no size.
        platform::Size s = PartyServerNetService::sizeFromString(*size).value_or(platform::Size(0, 0));
        _serverLoudnessImageWidth = clampFinite(s.width, 0.0, kMaxLoudnessImageWidthPt);
        _serverLoudnessImageHeight = clampFinite(s.height, 0.0, kMaxLoudnessImageHeightPt);
    }
}

// --- The queue ---------------------------------------------------------------------------------

void ShareMusicServerInfo::addSongToQueue(const platform::media::MediaLibraryItemPtr& item) {
    // A null item or one whose persistent ID is already queued is skipped silently. Songs that
    // ended stay in the queue, so a failed or cancelled song is not added a second time either; it
    // has to be retried.
    if (!item || isSongInQueue(*item)) return;
    MediaItemImporterPtr importer = MediaItemImporter::importerWithiPodTrack(item);
    SharedSongPtr song = SharedSong::initWithImporter(importer, item, self(), this);
    {
        std::lock_guard l(lock);
        arrSharedSongs.push_back(song);
    }
    // Posted with wait set and before the queue moves, so that observers know the song before its
    // "ssStarted" arrives.
    post("ssAdded", song, true);
    processQueueOnSongStateUpdate(song);
}

void ShareMusicServerInfo::addSongsToQueue(const std::vector<platform::media::MediaLibraryItemPtr>& items) {
    for (const auto& item : items) addSongToQueue(item);
}

namespace {
// Used by the two automatic picks. addSongToQueue itself tests only for null and duplicates, so
// songs that come another way are not filtered by length or protection.
iPodLibraryUtils::Filters pickFilters(const std::shared_ptr<MPMediaItemFilter>& alreadyShared) {
    return {iPodLibraryUtils::durationFilterForMinimum(0, 1200), iPodLibraryUtils::unprotectedItemFilter(),
            alreadyShared};
}
}  // namespace

// Returns the number of songs offered, not the number queued: addSongToQueue may still skip one as
// a duplicate. The adding is done on the main thread while the caller waits, and an empty pick
// posts the given notification instead.
int ShareMusicServerInfo::addPickedSongs(const std::vector<platform::media::MediaLibraryItemPtr>& items,
                                         const std::string& noneFound) {
    if (items.empty()) {
        post(noneFound);
        return 0;
    }
    auto link = self();
    platform::performOnMainThread([link, items] { link->addSongsToQueue(items); }, true);
    return int(items.size());
}

int ShareMusicServerInfo::addMostPlayedSongs() {
    return addPickedSongs(iPodLibraryUtils::getTopPlayedTracksMatchingFilters(5, pickFilters(alreadySharedFilter())),
                          "ssNoMostPlayed");
}

int ShareMusicServerInfo::addTopRatedSongs() {
    return addPickedSongs(iPodLibraryUtils::getTopRatedTracksMatchingFilters(5, pickFilters(alreadySharedFilter())),
                          "ssNoTopRated");
}

void ShareMusicServerInfo::stopSharing() {
    // Works on a copy of the queue, since each cancel calls back into the link. Cancelling the
    // song in process lets the queue start the next one, which the loop then reaches and cancels
    // in its turn.
    for (auto& song : songsQueue())
        if (!song->done()) song->cancelProcessing();
}

bool ShareMusicServerInfo::isSongInQueue(const platform::media::MediaLibraryItem& item) const {
    std::lock_guard l(lock);
    for (const auto& song : arrSharedSongs)
        if (auto mine = song->mpMediaItem(); mine && mine->persistentID() == item.persistentID()) return true;
    return false;
}

bool ShareMusicServerInfo::processingQueue() const {
    std::lock_guard l(lock);
    return !setProcessingSongs.empty();
}

std::vector<SharedSongPtr> ShareMusicServerInfo::songsQueue() const {
    std::lock_guard l(lock);
    return arrSharedSongs;
}

std::shared_ptr<MPMediaItemFilter> ShareMusicServerInfo::alreadySharedFilter() {
    return std::make_shared<MPMediaItemAlreadySharedFilter>(self());
}

// Without a link there is no queue to compare with, and the item is accepted.
bool MPMediaItemAlreadySharedFilter::mediaItemAccepted(const platform::media::MediaLibraryItem& item) const {
    return !_sharedMusic || !_sharedMusic->isSongInQueue(item);
}

// Takes the given song out of the set in process and, if that leaves the set empty, starts the
// first song in queue order that has no end state. A null song only moves the queue on. Example: A
// has failed, B is in process and C waits. Retrying A starts nothing yet; when B ends, A is found
// first and goes before C.
void ShareMusicServerInfo::processQueueOnSongStateUpdate(const SharedSongPtr& song) {
    SharedSongPtr next;
    {
        std::lock_guard l(lock);
        if (song) setProcessingSongs.erase(song);
        if (!setProcessingSongs.empty()) return;  // one song at a time
        for (const auto& candidate : arrSharedSongs) {
            if (candidate->endState() == SharedSong::kStateUnknown) {
                next = candidate;
                break;
            }
        }
        // Inserted under the same lock as the test for an empty set, so two threads cannot each
        // start a song.
        if (next) setProcessingSongs.insert(next);
    }
    if (!next) {
        post("ssQDone");
        return;
    }
    post("ssStarted", next);
    // Called with the lock free: a song can fail inside process and come straight back into this
    // method.
    next->process();
}

std::string ShareMusicServerInfo::sharerName() const {
    std::lock_guard l(lock);
    return _sharerName;
}

void ShareMusicServerInfo::setSharerName(const std::string& name) {
    std::lock_guard l(lock);
    _sharerName = name;
}

std::string ShareMusicServerInfo::lastError() const {
    std::lock_guard l(lock);
    return _lastError;
}

// --- Connection bookkeeping --------------------------------------------------------------------

void ShareMusicServerInfo::onServerConnectionError(const std::string& text) {
    {
        std::lock_guard l(lock);
        _lastError = text;
    }
    ++_failureCount;
}

// Clears the count only. lastError keeps its text, and an alert already shown stays marked as
// shown until resetFailureInfo.
void ShareMusicServerInfo::onServerConnectionSuccess() { _failureCount = 0; }

void ShareMusicServerInfo::resetFailureInfo() {
    _failureCount = 0;
    _alertShown = false;
}

// --- Alerts --------------------------------------------------------------------------------------

void ShareMusicServerInfo::showSongRejectionAlert(const std::string& text) {
    // exchange returns the old value, so only the first caller goes on. The disconnection alert
    // uses the same flag: one alert of either kind until resetFailureInfo clears it.
    if (_alertShown.exchange(true)) return;
    std::string message = "Failed to add song to the party: " + text;
    platform::performOnMainThread(
        [message] {
            auto alert = std::make_shared<platform::AlertView>("WiFi Party", message, nullptr, "Ok");
            alert->show();
        },
        false);
}

void ShareMusicServerInfo::showDisconnectionAlert() {
    if (_alertShown.exchange(true)) return;
    platform::performOnMainThread(
        [] {
            auto alert = std::make_shared<platform::AlertView>("WiFi Party", "The connection with the DJ has failed.",
                                                               nullptr, "Ok");
            alert->show();
        },
        false);
}

// --- Songs -------------------------------------------------------------------------------------

platform::RunLoop* ShareMusicServerInfo::connectionsThread() {
    // Null once the worker no longer runs; a song then does its work on the thread it is on.
    return _clientConnectionsThread && _clientConnectionsThread->isRunning() ? &_clientConnectionsThread->runLoop()
                                                                            : nullptr;
}

// Turns the reference of a delegate call into a shared pointer. Null means the song has left the
// queue, and the callers then ignore its news.
SharedSongPtr ShareMusicServerInfo::songPtr(SharedSong& song) const {
    std::lock_guard l(lock);
    for (const auto& s : arrSharedSongs)
        if (s.get() == &song) return s;
    return nullptr;
}

void ShareMusicServerInfo::sharedSong(SharedSong& song, double progress, int atStep) {
    // Progress and step are not passed on; an observer reads them from the song.
    if (auto s = songPtr(song)) post("ssUpdated", s);
}

void ShareMusicServerInfo::sharedSongSubmitted(SharedSong& song) {
    // Reached from a song's retry. Taking the song out of the set in process lets the queue pick
    // it again, at once or after the song now being sent.
    auto s = songPtr(song);
    if (!s) return;
    post("ssUpdated", s);
    processQueueOnSongStateUpdate(s);
}

void ShareMusicServerInfo::sharedSongDone(SharedSong& song) {
    auto s = songPtr(song);
    if (!s) return;
    post("ssDone", s);
    processQueueOnSongStateUpdate(s);
}

void ShareMusicServerInfo::sharedSong(SharedSong& song, int failed, const std::string& withError) {
    auto s = songPtr(song);
    if (!s) return;
    // Built here and not by post, because a failure also carries its kind and its text.
    platform::Value info = platform::Value::dict();
    info.set("value", platform::Value(std::static_pointer_cast<platform::Object>(s)));
    info.set("type", platform::Value(failed));
    info.set("errorMessage", platform::Value(withError));
    Utils::sendNotification("ssFailed", self(), info);
    // A song cancelled while it waited was never being processed.
    if (s->currentStep() != SharedSong::kStepPending) processQueueOnSongStateUpdate(s);
}

void ShareMusicServerInfo::post(const std::string& name, const SharedSongPtr& song, bool wait) {
    std::optional<platform::Value> info;
    if (song) {
        info = platform::Value::dict();
        info->set("value", platform::Value(std::static_pointer_cast<platform::Object>(song)));
    }
    Utils::sendNotification(name, self(), info, wait);
}
