/*
 * Takes one library song through import, packaging and upload to the DJ, and keeps the status
 * shown for it. process enters at the current step: beginProcessing starts the importer on the
 * main thread, onImportDone passes the track to begingSongTransfer on the link's thread, postToUrl
 * uploads it and onServerResponse reads the DJ's code. A song ends in onSongTransferComplete,
 * onSongSharingFailed or cancelProcessing, which set the end state before telling the delegate,
 * since the delegate then looks for the next song. mutex_ guards the texts, the importer, the
 * track and the reply; the step and state fields are set without it.
 */
#include "Networking/Party/SharedSong.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Library/ShareMusicServerInfo.h"
#include "Networking/Party/HTTPPostFile.h"
#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Alert.h"

namespace {

// The confirmation alerts of one song: "Yes" (index 1) runs the action.
class ConfirmationDelegate : public platform::AlertViewDelegate {
public:
    ConfirmationDelegate(std::weak_ptr<SharedSong> song, bool cancel) : song_(std::move(song)), cancel_(cancel) {}
    void alertViewClickedButtonAtIndex(platform::AlertView&, int index) override {
        auto song = song_.lock();
        // Index 0 is "No". An answer given after the song is gone does nothing.
        if (!song || index != 1) return;
        if (cancel_)
            song->cancelProcessing();
        else
            song->retryProcessing();
    }

private:
    std::weak_ptr<SharedSong> song_;
    bool cancel_;
};

// The title is read now, on the caller's thread, and the alert holds the song only weakly, so an
// unanswered question does not keep the song alive.
void showConfirmation(const std::shared_ptr<SharedSong>& song, const std::string& message, bool cancel) {
    std::weak_ptr<SharedSong> weak = song;
    std::string title = song->displayName();
    platform::performOnMainThread(
        [weak, title, message, cancel] {
            auto delegate = std::make_shared<ConfirmationDelegate>(weak, cancel);
            auto alert = std::make_shared<platform::AlertView>(title, message, delegate.get(), "No",
                                                               std::vector<std::string>{"Yes"});
            // The delegate lives as long as the alert's handler, which runs after it.
            alert->handler = [delegate](int) {};
            alert->show();
        },
        false);
}

}  // namespace

SharedSongPtr SharedSong::initWithImporter(MediaItemImporterPtr importer, platform::media::MediaLibraryItemPtr item,
                                           std::shared_ptr<ShareMusicServerInfo> serverInfo,
                                           SharedSongDelegate* andDelegate) {
    SharedSongPtr song(new SharedSong());
    song->importer_ = std::move(importer);
    song->_serverInfo = std::move(serverInfo);
    song->_timeAddedSinceReferenceDate = platform::Date::now().secondsSinceReferenceDate;
    song->mpMediaItem_ = std::move(item);
    if (song->mpMediaItem_) {
        song->displayName_ = song->mpMediaItem_->title();
        if (!song->mpMediaItem_->artist().empty()) song->displayName_ += " - " + song->mpMediaItem_->artist();
    }
    song->_delegate = andDelegate;
    song->_failureRetries = 0;
    // Comes last because it registers the observers, which needs the importer set above.
    song->setPending(kStepPending);
    return song;
}

SharedSong::~SharedSong() {
    removeObservers();
    // The transfer's handlers hold weak pointers, which can no longer be locked at this point, so
    // the cancel brings no call back into this song.
    if (_connection) _connection->cancel();
}

std::string SharedSong::processingStepName(int step) {
    switch (step) {
    case kStepImport: return "Import";
    case kStepTransfer: return "Transfer";
    case kStepPending: return "Pending";
    case kStepDone: return "Done";
    default: return "Unknown";
    }
}

std::string SharedSong::processingStateName(int state) {
    switch (state) {
    case kStateUnknown: return "Unknown";
    case kStateSucceeded: return "Succeeded";
    case kStateCanceled: return "Canceled";
    case kStateFailed: return "Failed";
    default: return "";
    }
}

MediaItemImporterPtr SharedSong::importer() const {
    std::lock_guard l(mutex_);
    return importer_;
}

MediaItemPtr SharedSong::mediaItem() const {
    std::lock_guard l(mutex_);
    return mediaItem_;
}

std::string SharedSong::sharerName() const {
    std::lock_guard l(mutex_);
    return sharerName_;
}

std::string SharedSong::externalStatus() const {
    std::lock_guard l(mutex_);
    return externalStatus_;
}

std::string SharedSong::sharingStatus() const {
    std::lock_guard l(mutex_);
    return statusText_;
}

std::string SharedSong::lastFailure() const {
    std::lock_guard l(mutex_);
    return lastFailure_;
}

// The end state reads "Unknown" until the song ends, so a song being uploaded shows "Transfer -
// Unknown".
std::string SharedSong::displayState() const {
    return processingStepName(currentStep()) + " - " + processingStateName(endState());
}

// Clears the traces of the last run but takes the step from the caller, which lets a retry go on
// from where the song failed. _failureRetries and lastFailure_ are left alone on purpose: the
// first limits the automatic retry to one for the song's whole life.
void SharedSong::setPending(int step) {
    {
        std::lock_guard l(mutex_);
        externalStatus_ = "Sharing pending";
    }
    done_ = false;
    shared_ = false;
    stepProgress_ = 0.0;
    _cancelProcessing = false;
    _currentStep = step;
    _endState = kStateUnknown;
    addObservers();
    // Below any real fraction, so that even a first report of 0 differs by more than 0.03 and gets
    // through updateProgress.
    _lastReportedProgress = -1.0;
}

void SharedSong::updateStatus(const std::string& text) {
    std::lock_guard l(mutex_);
    externalStatus_ = text;
    statusText_ = text;
}

// The value is a fraction: 0.42 during the upload gives "Transferring to DJ 42%". The text is
// built from externalStatus_ each time, so percentages do not pile up.
void SharedSong::updateProgressText(double value) {
    stepProgress_ = value;
    char pct[32];
    std::snprintf(pct, sizeof pct, " %2.f%%", value * 100.0);
    std::lock_guard l(mutex_);
    statusText_ = externalStatus_ + pct;
}

void SharedSong::updateProgress(double value, int atStep) {
    // Lets a report through only when it moved by more than 0.03 either way, which spares the
    // delegate a notification for every small step. After 0.10, a 0.12 is dropped and a 0.14
    // passes. Written as a negated test so that a NaN is dropped too.
    if (!(std::abs(value - _lastReportedProgress.load()) > 0.03)) return;
    updateProgressText(value);
    if (auto* d = delegate()) d->sharedSong(*this, value, atStep);
    _lastReportedProgress = value;
}

// --- Processing ------------------------------------------------------------------------------

void SharedSong::process() {
    // A pending song, or one that failed in its import step, starts from the beginning. One that
    // failed in the transfer keeps its track and is only packaged and sent again.
    switch (currentStep()) {
    case kStepImport:
    case kStepPending: beginProcessing(); break;
    case kStepTransfer: begingSongTransfer(); break;
    case kStepDone: onSongTransferComplete(); break;
    default: break;
    }
}

void SharedSong::beginProcessing() {
    updateStatus("Adding song...");
    // Set before the first check can fail: the link moves its queue on after a failure only when
    // the song's step is no longer Pending.
    _currentStep = kStepImport;
    if (!mpMediaItem_ || !mpMediaItem_->hasAssetURL()) {
        onSongSharingFailed("Failed to add protected audio file. Only M4As and MP3s are supported", kFailureImport);
        return;
    }
    // Clears the transfer, status and reply of an earlier attempt before a new one begins.
    dropConnection();
    _cancelProcessing = false;
    {
        std::lock_guard l(mutex_);
        auto link = serverInfo();
        sharerName_ = link ? link->sharerName() : "";
    }
    // The importer works on the main thread; the queue may have been advanced from the link's.
    std::weak_ptr<SharedSong> weak = weakSelf();
    // The last argument asks to wait only when this is already the main thread. From the link's
    // thread the import is posted and not waited for, and the weak pointer lets the song go in the
    // meantime.
    platform::performOnMainThread(
        [weak] {
            if (auto self = weak.lock()) self->startImportOnMainThread();
        },
        platform::RunLoop::isMainThread());
}

void SharedSong::startImportOnMainThread() {
    // The song may have been cancelled between the posting and this call.
    if (_cancelProcessing || done()) return;
    MediaItemImporterPtr imp;
    {
        std::lock_guard l(mutex_);
        // An import that already ended (a retry) is made afresh from the library song.
        if (!importer_ || importer_->done()) importer_ = MediaItemImporter::importerWithiPodTrack(mpMediaItem_);
        imp = importer_;
    }
    if (!imp) {
        onSongSharingFailed("Failed to import song.", kFailureImport);
        return;
    }
    // Observed before beginImporting, so that nothing the import reports goes unheard. The
    // importer may also be a new one, which setPending has not observed.
    addObservers();
    // The DJ's scale and size once it has told them: a song picked before its server information
    // came is imported with this device's own.
    auto link = serverInfo();
    platform::Size told = link ? link->loudnessImageSize() : platform::Size(0, 0);
    if (told.width > 0.0 && told.height > 0.0) {
        imp->setImagesScale(float(link->targetScreenScale()));
        imp->setLoudnessImageSize(told);
    }
    imp->beginImporting();
}

// Without an importer there is nothing to observe. Each registration names the importer as its
// sender, which keeps the imports of other songs out.
void SharedSong::addObservers() {
    MediaItemImporterPtr imp = importer();
    if (!imp) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // setPending runs inside initWithImporter before any shared owner exists: observe by a raw
    // pointer then, which removeObservers (run by the destructor) withdraws.
    SharedSong* self = this;
    center.addObserver(this, "iPodImportNewStepStarted", imp.get(),
                       [self](const platform::Notification& n) { self->onNewImporterStep(n); });
    center.addObserver(this, "iPodImportProgressUpdated", imp.get(),
                       [self](const platform::Notification& n) { self->onImportProgress(n); });
    center.addObserver(this, "iPodProcessingImportDone", imp.get(),
                       [self](const platform::Notification& n) { self->onImportDone(n); });
}

void SharedSong::removeObservers() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void SharedSong::onNewImporterStep(const platform::Notification& n) {
    const platform::Value* v = n.info("value");
    // A notification without a text clears the status instead of leaving the previous step's text
    // standing.
    updateStatus(v ? v->stringOr("") : "");
    if (auto* d = delegate()) d->sharedSong(*this, 0.0, kStepImport);
}

void SharedSong::onImportProgress(const platform::Notification& n) {
    const platform::Value* v = n.info("value");
    updateProgress(v ? v->realOr(0.0) : 0.0, kStepImport);
}

void SharedSong::onImportDone(const platform::Notification& n) {
    // Withdrawn first, so this import reports nothing more to the song. A retry registers again
    // through setPending.
    removeObservers();
    MediaItemImporterPtr imp = importer();
    MediaItemPtr item = imp ? imp->mediaItem() : nullptr;
    {
        std::lock_guard l(mutex_);
        // The track of an earlier attempt is cleared, so that a failed import leaves nothing old
        // to send.
        mediaItem_ = nullptr;
    }
    // The end of a cancelled import is ignored here: cancelProcessing tells the delegate itself.
    if (_cancelProcessing || done()) return;
    // A track counts only if the importer is still there, has no error and was not aborted, even
    // when it produced an item.
    bool failed = !imp || imp->error() || imp->abortImport();
    if (item && !failed) {
        {
            std::lock_guard l(mutex_);
            mediaItem_ = item;
        }
        item->setUserName(sharerName());
        // The guest asks for its own song: the DJ receives it with one request.
        item->onLikeEvent(MediaItem::deviceUniqueIdentifier());
        std::weak_ptr<SharedSong> weak = weakSelf();
        // Packaging and upload move to the link's thread, which leaves the main thread free.
        // Without a running loop the work is done right here.
        platform::RunLoop* loop = delegate() ? delegate()->connectionsThread() : nullptr;
        auto work = [weak] {
            if (auto self = weak.lock()) self->begingSongTransfer();
        };
        if (loop)
            loop->perform(work);
        else
            work();
        return;
    }
    // An import that ends without a usable track ends the song: the queue never waits on it.
    if (currentStep() == kStepImport) {
        std::string message = imp ? imp->errorMessage().value_or("") : "";
        // An empty message or one of a single character says nothing to the guest and is replaced
        // by the general text.
        onSongSharingFailed(message.size() > 1 ? message : "Failed to import song.", kFailureImport);
    }
}

void SharedSong::begingSongTransfer() {
    if (_cancelProcessing || done()) return;
    updateStatus("Packaging song");
    MediaItemPtr item = mediaItem();
    if (!item || !item->createZipFile()) {
        // On a first attempt the step is still Import here, so the retry begins with a fresh
        // import and not with the track that could not be packaged.
        onSongSharingFailed("Failed to package song", kFailureImport);
        return;
    }
    auto link = serverInfo();
    // Asked for just before the upload, so the address is that of the DJ the link has now.
    std::string url = link ? link->submitSongRequestURL() : "";
    if (url.empty()) {
        onSongSharingFailed("Can't resolve DJ", kFailureConnection);
        return;
    }
    std::weak_ptr<SharedSong> weak = weakSelf();
    // A retry can reach this method on the main thread by way of process, so the upload is handed
    // to the link's loop even if the song came from there.
    platform::RunLoop* loop = delegate() ? delegate()->connectionsThread() : nullptr;
    auto work = [weak, url] {
        if (auto self = weak.lock()) self->postToUrl(url);
    };
    if (loop)
        loop->perform(work);
    else
        work();
}

void SharedSong::dropConnection() {
    std::shared_ptr<platform::HttpTransfer> old;
    {
        std::lock_guard l(mutex_);
        // Taken out under the lock but cancelled after it is released, since the transfer's
        // handlers take the same mutex. Reply and status go together with the connection;
        // otherwise the next reply would be appended to the old one.
        old = std::move(_connection);
        _connection.reset();
        _serverResponseData.clear();
        _responseStatus = 0;
    }
    if (old) old->cancel();
}

void SharedSong::postToUrl(const std::string& url) {
    if (_cancelProcessing || done()) return;
    // From here on a retry begins with the packaging and skips the import.
    _currentStep = kStepTransfer;
    updateStatus("Transferring to DJ");
    MediaItemPtr item = mediaItem();
    auto zip = item ? HTTPPostFile::postFileWithFilePath(item->zipFilePath(), "application/zip") : nullptr;
    auto audio = item ? HTTPPostFile::postFileWithFilePath(item->filePath(), "") : nullptr;
    if (!zip || !audio) {
        onSongSharingFailed("Failed to package song", kFailureImport);
        return;
    }
    // The package goes first: a DJ that reads fields as they arrive knows the track before its
    // audio.
    HTTPFormFields fields{{PartyServerNetService::submitSongZipFieldName(), zip},
                          {PartyServerNetService::submitSongAudioFieldName(), audio}};
    HTTPRequest form;
    form.url = url;
    buildHTTPMultiPartPostRequest(form, fields);

    platform::HttpTransfer::Request request;
    request.url = url;
    request.idleTimeoutSec = 60.0;
    // No redirect is followed: the song goes to the DJ's own address or nowhere.
    request.maxRedirects = 0;
    for (const auto& [name, value] : form.headers) {
        // The transfer states the length of the body it sends itself.
        if (name.size() == 14 && strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        request.headers.push_back(name + ": " + value);
    }
    // Files are handed over by path and only the small pieces between them as bytes, so the audio
    // is not read into memory here.
    for (const auto& piece : form.body) {
        platform::HttpTransfer::BodyPart part;
        if (piece.filePath.empty())
            part.bytes.assign(piece.bytes.begin(), piece.bytes.end());
        else
            part.filePath = piece.filePath;
        request.body.push_back(std::move(part));
    }
    // The reply is a short document; the deadline leaves a slow network room for the upload
    // (32 KiB a second) without letting a DJ that never answers hold the song forever.
    uint64_t bodyBytes = 0;
    for (const auto& piece : form.body)
        bodyBytes += piece.filePath.empty() ? piece.bytes.size() : platform::files::size(piece.filePath).value_or(0);
    request.maxBodyBytes = 1u << 20;
    // With 9,830,400 bytes to send this gives 120 + 300 = 420 seconds. A file whose size cannot be
    // read counts as 0 bytes.
    request.deadlineSec = 120.0 + double(bodyBytes) / 32768.0;
    // Must come before start: it clears the reply fields that the new handlers fill.
    dropConnection();

    std::weak_ptr<SharedSong> weak = weakSelf();
    platform::HttpTransfer::Handlers h;
    // Shared by all copies of the handler, so the wait for the reply is set up once even if the
    // full amount is reported several times.
    auto replyAwaited = std::make_shared<bool>(false);
    h.onSendProgress = [weak, replyAwaited](int64_t sent, int64_t total) {
        auto self = weak.lock();
        if (!self) return;
        if (total > 0) self->updateProgress(double(sent) / double(total), kStepTransfer);
        if (sent < total || *replyAwaited) return;
        // The song is with the DJ: its short reply must follow within the deadline of any short
        // document, however its bytes trickle (the whole upload's own deadline leaves a slow
        // network minutes). Checked on this thread, where the transfer's handlers run.
        *replyAwaited = true;
        std::shared_ptr<platform::HttpTransfer> transfer;
        {
            std::lock_guard l(self->mutex_);
            transfer = self->_connection;
        }
        std::weak_ptr<platform::HttpTransfer> weakTransfer = transfer;
        platform::RunLoop::current().performAfter(platform::kDocumentDeadlineSec, nullptr, [weak, weakTransfer] {
            auto self = weak.lock();
            auto transfer = weakTransfer.lock();
            if (!self || !transfer || transfer->isDone() || transfer->isCancelled()) return;
            {
                // A retry may have begun another transfer since; the timer of the old one must not
                // end it.
                std::lock_guard l(self->mutex_);
                if (self->_connection != transfer) return;
            }
            // Dropped before the failure is reported, because the report may start a new attempt
            // at once with a connection of its own.
            self->dropConnection();
            char text[120];
            std::snprintf(text, sizeof text, "Failed to send song - the DJ did not answer within %g s",
                          platform::kDocumentDeadlineSec);
            if (auto link = self->serverInfo()) link->onServerConnectionError(text);
            self->onSongSharingFailed(text, kFailureConnection);
        });
    };
    h.onResponse = [weak](const platform::HttpResponse& response) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->mutex_);
        self->_responseStatus = response.status;
        // The announced length is only the sender's word, so no more than 1 MiB is set aside for
        // it in advance.
        if (response.status == 200 && response.expectedLength > 0)
            self->_serverResponseData.reserve(size_t(std::min<int64_t>(response.expectedLength, 1 << 20)));
    };
    h.onData = [weak](const uint8_t* bytes, size_t count) {
        auto self = weak.lock();
        if (!self) return;
        // The body of a reply with another status is not kept; onFinished then reports from the
        // status alone.
        std::lock_guard l(self->mutex_);
        // A reply is a short XML document; a DJ sending more is not believed.
        if (self->_responseStatus == 200 && self->_serverResponseData.size() < (1u << 20))
            self->_serverResponseData.append(reinterpret_cast<const char*>(bytes), count);
    };
    h.onFailed = [weak](const std::string& description) {
        auto self = weak.lock();
        if (!self) return;
        std::string text = "Failed to send song - " + description;
        // Counted before the song fails, since onSongSharingFailed asks the link whether the
        // connection has failed and retries only if it has not.
        if (auto link = self->serverInfo()) link->onServerConnectionError(text);
        self->onSongSharingFailed(text, kFailureConnection);
    };
    h.onFinished = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // A complete answer shows that the connection works, even with an error status, so the
        // failure count is cleared and only the song fails.
        if (auto link = self->serverInfo()) link->onServerConnectionSuccess();
        int status;
        std::string reply;
        {
            // Copied under the lock and used after it: the calls below take the same mutex to set
            // the status.
            std::lock_guard l(self->mutex_);
            status = self->_responseStatus;
            reply = self->_serverResponseData;
        }
        if (status != 200) {
            self->onSongSharingFailed("DJ Server returned \"" + localizedStringForStatusCode(status) + "\"",
                                      kFailureResponse);
            return;
        }
        self->onServerResponse(reply);
    };
    std::string error;
    auto transfer = platform::HttpTransfer::start(std::move(request), std::move(h), &error);
    if (!transfer) {
        std::string text = "Failed to send song - " + error;
        if (auto link = serverInfo()) link->onServerConnectionError(text);
        onSongSharingFailed(text, kFailureConnection);
        return;
    }
    // Kept so that dropConnection can cancel the transfer and the reply timer can tell whether it
    // is still the current one.
    std::lock_guard l(mutex_);
    _connection = transfer;
}

// Reads the "code" and "message" children of the root element. Code 0 means the DJ has the song,
// -3 that it refused it, and other codes are failures with the DJ's message as their text.
void SharedSong::onServerResponse(const std::string& replyBytes) {
    auto xml = XmlFile::initWithData(std::string_view(replyBytes));
    xml->beginParsing();
    XmlDocumentPtr doc = xml->error() ? nullptr : xml->responseDoc();
    XmlElementPtr root = doc ? doc->rootElement() : nullptr;
    if (!root) {
        onSongSharingFailed("Invalid DJ response", kFailureResponse);
        return;
    }
    auto children = root->mapChildren();
    auto codeIt = children.find("code");
    std::string codeText = codeIt != children.end() && codeIt->second->innerText() ? *codeIt->second->innerText() : "";
    // A reply without a code ends the song as failed rather than leaving the queue waiting.
    char* end = nullptr;
    // strtol gives 0 for a text without digits, which would pass for success. end tells them
    // apart: for "ok" it stays at the start and the reply is invalid, while "0" moves it on and
    // counts as code 0.
    long code = std::strtol(codeText.c_str(), &end, 10);
    if (codeText.empty() || end == codeText.c_str()) {
        onSongSharingFailed("Invalid DJ response", kFailureResponse);
        return;
    }
    if (code == 0) {
        onSongTransferComplete();
        return;
    }
    auto messageIt = children.find("message");
    std::string message =
        messageIt != children.end() && messageIt->second->innerText() ? *messageIt->second->innerText() : "";
    std::string text = "DJ response: " + message;
    if (code == -3) {
        // A refusal is retried once like other failures. If the DJ refuses again, the link's alert
        // flag keeps a second alert from opening.
        if (auto link = serverInfo()) link->showSongRejectionAlert(message);
        onSongSharingFailed(text, kFailureRefused);
    } else {
        onSongSharingFailed(text, kFailureResponse);
    }
}

void SharedSong::onSongTransferComplete() {
    // State first, delegate last: sharedSongDone makes the link look for the next song, and one
    // whose end state was still unknown would be picked again.
    _currentStep = kStepDone;
    _endState = kStateSucceeded;
    // The guest keeps no copy of a song the DJ has.
    if (MediaItemPtr item = mediaItem()) {
        item->deleteFiles();
        MediaItem::deleteFile(item->zipFilePath());
    }
    done_ = true;
    shared_ = true;
    updateStatus("Song successfully added");
    if (auto* d = delegate()) d->sharedSongDone(*this);
}

void SharedSong::onSongSharingFailed(const std::string& text, int withStatus) {
    // A song that already ended ignores late failures, so its end is reported once per attempt.
    if (done()) return;
    updateStatus(text);
    {
        std::lock_guard l(mutex_);
        lastFailure_ = text;
    }
    auto link = serverInfo();
    bool linkFailed = link && link->connectionFailed();
    // The first failure is retried without asking, unless the link itself has failed or the song
    // was cancelled. The count is not reset later, so when a retry asked for by the guest fails,
    // the song ends at once.
    if (!linkFailed && _failureRetries.load() == 0 && withStatus != kFailureCancelled) {
        // Set before the call, because the retry can fail inside it. A protected song fails, is
        // submitted again, fails at the same check and, with the count now 1, goes on to end as
        // failed.
        _failureRetries = 1;
        retryProcessing();
        return;
    }
    done_ = true;
    _endState = kStateFailed;
    QV_WARN("party: \"%s\" was not sent: %s", platform::escapeControlCharacters(displayName_).c_str(),
            platform::escapeControlCharacters(text).c_str());
    if (auto* d = delegate()) d->sharedSong(*this, withStatus, text);
}

void SharedSong::retryProcessing() {
    // A song the DJ already has is not sent again.
    if (shared()) return;
    int step = currentStep();
    // A song that failed in the transfer is sent again without a new import.
    setPending(step == kStepUnknown ? kStepPending : step);
    // Nothing is processed here directly: the link decides whether the song starts now or waits
    // for the one in process.
    if (auto* d = delegate()) d->sharedSongSubmitted(*this);
}

void SharedSong::cancelProcessing() {
    if (done()) return;
    // Raised before the importer and the transfer are stopped. An import end reported during the
    // abort, or work already posted to another thread, finds the flag and returns without going
    // on.
    _cancelProcessing = true;
    stepProgress_ = 0.0;
    _endState = kStateCanceled;
    if (MediaItemImporterPtr imp = importer()) imp->abortImporting();
    dropConnection();
    removeObservers();
    updateStatus("Sharing canceled");
    done_ = true;
    // Told last, when the end state is set and the connection gone, since the link may start the
    // next song within this call.
    if (auto* d = delegate()) d->sharedSong(*this, int(kFailureCancelled), std::string("Sharing canceled"));
}

void SharedSong::confirmCancelProcessing() {
    showConfirmation(self(), "Are you sure you want to cancel sharing this song?", true);
}

void SharedSong::confirmRetryProcessing() {
    showConfirmation(self(), "Are you sure you want to retry sharing this song?", false);
}

std::string SharedSong::localizedStringForStatusCode(int status) {
    switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timed out";
    case 411: return "length required";
    case 413: return "request too large";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    default: break;
    }
    // Codes without a text of their own fall back to their class: 409 gives "client error", 505
    // "server error", and 0 or 100 "unknown".
    if (status >= 200 && status < 300) return "success";
    if (status >= 300 && status < 400) return "redirected";
    if (status >= 400 && status < 500) return "client error";
    if (status >= 500 && status < 600) return "server error";
    return "unknown";
}
