// SharedSong: one song of the guest's music library on its way to the DJ. It imports and analyses
// the song at the DJ's screen scale and loudness-image size, packages the track description and
// images, uploads the package and the audio file to the DJ's submitSong route, reads the answer,
// retries once by itself, can be cancelled or retried by the guest, and deletes its local files
// once the DJ has the song.
//
// Threads: the import runs on the main thread (its notifications arrive there); packaging and the
// upload run on the link's thread, whose run loop drives the upload; process() runs on whichever
// thread advanced the queue (an import is then handed to the main thread). The fields the screens
// read are atomics or texts under the song's mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Library/MediaItem.h"
#include "Library/MediaItemImporter.h"
#include "platform/foundation/Object.h"
#include "platform/media/MediaLibraryItem.h"

namespace platform {
class HttpTransfer;
struct Notification;
struct HttpResponse;
}  // namespace platform
class ShareMusicServerInfo;
class SharedSongDelegate;
class SharedSong;
using SharedSongPtr = std::shared_ptr<SharedSong>;

class SharedSong : public platform::Object {
public:
    // Processing steps.
    enum Step : int { kStepUnknown = -1, kStepImport = 1, kStepTransfer = 2, kStepPending = 3, kStepDone = 4 };
    // End states.
    enum EndState : int { kStateUnknown = -1, kStateSucceeded = 1, kStateCanceled = 2, kStateFailed = 3 };
    // Failure statuses (the "type" of "ssFailed").
    enum FailureStatus : int {
        kFailureImport = 1,      // import or packaging
        kFailureCancelled = 2,   // cancelled by the guest
        kFailureConnection = 3,  // the upload's connection, or the DJ's address
        kFailureRefused = 4,     // the DJ refused songs (code -3)
        kFailureResponse = 5,    // an HTTP status other than 200, an unreadable reply or another code
    };

    // The song of the music library and its importer (none: one is made when the import starts).
    static SharedSongPtr initWithImporter(MediaItemImporterPtr importer, platform::media::MediaLibraryItemPtr item,
                                          std::shared_ptr<ShareMusicServerInfo> serverInfo,
                                          SharedSongDelegate* andDelegate);
    ~SharedSong() override;
    std::string className() const override { return "SharedSong"; }
    std::shared_ptr<SharedSong> self() { return std::static_pointer_cast<SharedSong>(shared_from_this()); }
    std::weak_ptr<SharedSong> weakSelf() { return self(); }

    static std::string processingStepName(int step);
    static std::string processingStateName(int state);

    // Starts or continues the song by its step (the queue calls it).
    void process();
    // The guest's actions.
    void cancelProcessing();
    void retryProcessing();
    void confirmCancelProcessing();
    void confirmRetryProcessing();

    // --- State ---------------------------------------------------------------------------------
    platform::media::MediaLibraryItemPtr mpMediaItem() const { return mpMediaItem_; }
    const std::string& displayName() const { return displayName_; }
    MediaItemImporterPtr importer() const;
    MediaItemPtr mediaItem() const;
    double timeAddedSinceReferenceDate() const { return _timeAddedSinceReferenceDate; }
    std::string sharerName() const;
    int currentStep() const { return _currentStep.load(); }
    int endState() const { return _endState.load(); }
    bool done() const { return done_.load(); }
    bool shared() const { return shared_.load(); }
    double stepProgress() const { return stepProgress_.load(); }
    std::string externalStatus() const;
    std::string sharingStatus() const;  // statusText
    std::string displayState() const;
    unsigned failureRetries() const { return _failureRetries.load(); }
    // Why the song's last try failed ("" before any failed): a song tried again says why.
    std::string lastFailure() const;

    // The HTTP reason text for a status code, as the platform writes it ("not found").
    static std::string localizedStringForStatusCode(int status);

    // The steps, reachable for the queue and tests.
    void beginProcessing();
    void begingSongTransfer();
    void onSongTransferComplete();
    void onSongSharingFailed(const std::string& text, int withStatus);
    // Stops the upload under way, if any. The link calls it on its thread before that thread ends
    // (an upload belongs to the thread it runs on).
    void dropConnection();
    // Reads the DJ's reply to an upload (status 200); ends the song either way.
    void onServerResponse(const std::string& replyBytes);

private:
    SharedSong() = default;
    void setPending(int step);
    void updateStatus(const std::string& text);
    void updateProgress(double value, int atStep);
    void updateProgressText(double value);
    void addObservers();
    void removeObservers();
    void onNewImporterStep(const platform::Notification& n);
    void onImportProgress(const platform::Notification& n);
    void onImportDone(const platform::Notification& n);
    void startImportOnMainThread();
    void postToUrl(const std::string& url);
    SharedSongDelegate* delegate() const { return _delegate; }

    platform::media::MediaLibraryItemPtr mpMediaItem_;
    std::string displayName_;
    double _timeAddedSinceReferenceDate = 0;
    // The link holds its songs: a song only refers to it.
    std::weak_ptr<ShareMusicServerInfo> _serverInfo;
    std::shared_ptr<ShareMusicServerInfo> serverInfo() const { return _serverInfo.lock(); }
    SharedSongDelegate* _delegate = nullptr;  // the link, which holds this song

    mutable std::mutex mutex_;  // guards the texts and pointers below
    MediaItemImporterPtr importer_;
    MediaItemPtr mediaItem_;
    std::string sharerName_, externalStatus_, statusText_, lastFailure_;
    std::shared_ptr<platform::HttpTransfer> _connection;
    std::string _serverResponseData;
    int _responseStatus = 0;

    std::atomic<int> _currentStep{kStepUnknown};
    std::atomic<int> _endState{kStateUnknown};
    std::atomic<bool> done_{false}, shared_{false}, _cancelProcessing{false};
    std::atomic<double> stepProgress_{0.0}, _lastReportedProgress{-1.0};
    std::atomic<unsigned> _failureRetries{0};
};
