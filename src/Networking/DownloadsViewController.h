// DownloadsViewController: the Downloads screen (layout "Downloads"). Shows the tracks of the web
// service's downloads list that the library does not hold yet, downloads the ones the user picks
// one at a time through a queue, installs each into the library, plays 30-second previews, and
// asks once for the user's e-mail address, which later list requests carry.
//
// Threads: main thread only. A list check blocks in NetworkPlaylist::download(), which turns the
// main run loop, so touches and timers are served meanwhile; download and preview callbacks are
// queued to the main thread. Whether the library holds a listed song is asked by the list's
// reading thread, song by song, so a check costs the main thread the same for any library size.
//
// A picked track is kept as its record, not as a row: a download that finishes after the list
// was rebuilt still installs its track. The e-mail address is never written to the log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/MediaItem.h"
#include "Networking/AudioFileProcessingListener.h"
#include "Networking/AudioStream.h"
#include "Networking/DownloadsQueue.h"
#include "Networking/NetworkAudioFile.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class DownloadsTableCell;

class DownloadsViewController : public platform::ViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate,
                                public AudioFileProcessingListener,
                                public AudioStreamDelegate {
public:
    static constexpr double kRowHeight = 134;
    static constexpr double kPopoverHeight = 436;
    static constexpr int64_t kCarrierMaxBytes = 10485760;

    // initWithNibName:bundle: with the layout "Downloads".
    DownloadsViewController();
    static std::shared_ptr<DownloadsViewController> init();
    ~DownloadsViewController() override;
    std::string className() const override { return "DownloadsViewController"; }

    // View life.
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;
    platform::Size contentSizeForViewInPopover() const override;

    // Table.
    int numberOfRowsInSection(platform::TableView& t, int section) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canMoveRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override { return false; }

    // Actions (sender: the touched control; event: the touch).
    void onDownloadClicked(platform::Object* sender, platform::Event* event);
    void onPlayPreviewButtonTouched(platform::Object* sender, platform::Event* event);
    void onSubmitEmailButtonTapped(platform::Object* sender, platform::Event* event);
    void onReadPrivacyPolicyButtonTapped(platform::Object* sender, platform::Event* event);
    void textFieldDoneEditing(platform::Object* sender);
    // The row under the event's touch, else the row of the cell holding the sender; -1 for none.
    int getRowForEvent(platform::Event* event, platform::Object* sender = nullptr);

    // Work.
    void checkForDownloads();
    void processDownloadsQueue();
    void beginDownloading(const MediaItemPtr& item);
    void setStatusErrorMessage(const std::string& text);
    void showAlert(const std::string& title, const std::string& message);
    bool showEmailRequestViewIfNecessary();
    bool emailProvided();
    void showEmailRequestView();
    void setPreviewButtonState(int state);
    // Picks the track of a row (what the download button does); false for a row outside the list.
    bool pickRow(int row);
    // Touches the preview button of a row.
    void previewRow(int row);

    // The e-mail pattern: a whole-text match, letters of either case.
    static bool isValidEmailAddress(const std::string& text);
    // The terms-of-use page.
    static std::string termsOfUseUrl();
    // The web service's host name, for the status texts.
    static std::string serviceHostName();

    // AudioFileProcessingListener of the running download.
    void processingStep(const std::string& text) override;
    void progress(float value) override;
    void failedWithError(const std::string& text) override;
    void finishedProcessing(const platform::Value& properties) override;

    // AudioStreamDelegate of the preview.
    void playbackStarted() override;
    void playbackStopped() override;
    void playbackEnded() override;
    void playbackError() override;
    void buffering(float fraction) override { progress(fraction); }
    void playbackProgress(float fraction) override {}

    // State (tests and the screens that hold this one).
    const std::vector<MediaItemPtr>& arrDownloads() const { return arrDownloads_; }
    const DownloadsQueuePtr& queue() const { return queue_; }
    bool downloadInProgress() const { return downloadInProgress_; }
    bool checkingForDownloadsInProgress() const { return checkingForDownloadsInProgress_; }
    const MediaItemPtr& currDownloadItem() const { return currDownloadItem_; }
    const MediaItemPtr& currPlayingPreviewItem() const { return currPlayingPreviewItem_; }
    const AudioStreamPtr& audioStream() const { return audioStream_; }
    std::string statusText() const;

    // Outlets.
    std::shared_ptr<platform::TableView> downloadsTable;
    platform::ViewPtr statusView;
    std::shared_ptr<DownloadsTableCell> tvCell;
    platform::BarButtonItemPtr doneButton;
    std::shared_ptr<platform::ActivityIndicatorView> indicator;
    platform::LabelPtr statusLabel;
    std::shared_ptr<platform::ProgressView> progressBar;
    platform::NavigationItemPtr navItem;
    std::shared_ptr<platform::TextField> emailTextView;
    platform::ButtonPtr submitEmailButton;
    platform::ViewPtr emailView;
    platform::ButtonPtr termsOfUseButton;

private:
    std::shared_ptr<DownloadsViewController> selfPtr();
    void setIndicatorShown(bool shown);
    void setProgressShown(bool shown);
    void setStatus(const std::string& text);
    void reloadTable();
    int rowOfItem(const MediaItemPtr& item) const;
    void installTrack(const MediaItemPtr& item, const platform::Value& properties);
    void detachPreview();

    std::vector<MediaItemPtr> arrDownloads_;
    bool downloadInProgress_ = false;
    int currDownloadIndex_ = -1;
    MediaItemPtr currDownloadItem_;
    NetworkAudioFilePtr currDownload_;
    DownloadsQueuePtr queue_;
    bool checkingForDownloadsInProgress_ = false;
    AudioStreamPtr audioStream_;
    platform::ButtonPtr currPreviewPlayButton_;
    MediaItemPtr currPlayingPreviewItem_;
    bool emailViewInserted_ = false;
    std::string status_;
};
using DownloadsViewControllerPtr = std::shared_ptr<DownloadsViewController>;
