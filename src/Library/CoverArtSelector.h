// CoverArtSelector: the screen on which the user picks a new cover for one track. It runs a
// cover-art lookup for the track's artist and title, shows the previews in a cover-flow browser,
// and on Done downloads the chosen full image, hands it to the track (which writes its cover
// files and redraws its label) and posts "CoverArtSelectorDone" (object: the chooser; userInfo
// {"item": the track} when a cover was applied, empty otherwise, none after Cancel).
//
// Threads: main thread, except the preview downloads, which run one after another on the
// chooser's own worker thread and hand their images back to the main thread. The full image is
// downloaded synchronously on the main thread when Done is pressed.
//
// Once the chooser has been dismissed (Done or Cancel) it takes no more results: the lookup is
// told to tell nobody, and previews still arriving are dropped. Its worker stops with it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Library/CoverArt.h"
#include "Library/MediaItem.h"
#include "Support/CoverFlowView.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/ViewController.h"

class CoverArtSelector : public platform::ViewController,
                         public CoverArtEvents,
                         public CoverFlowViewDataSource,
                         public CoverFlowViewDelegate {
public:
    static constexpr const char* kDoneNotification = "CoverArtSelectorDone";
    static constexpr const char* kNoImagesTitle = "No images found";
    static constexpr const char* kNoImagesMessage =
        "Sorry, did not find any images for this song or for this artist. Make sure that the song's title and artist "
        "are correct and try again.";
    static constexpr double kPreviewSidePt = 150;
    static constexpr double kDownloadTimeoutSec = 30;
    // Replies larger than this are not taken as pictures.
    static constexpr size_t kMaxImageBytes = 16u << 20;

    explicit CoverArtSelector(std::string nibName);
    ~CoverArtSelector() override;
    static std::shared_ptr<CoverArtSelector> initWithNibName(const std::string& nibName, const MediaItemPtr& mediaItem);
    std::string className() const override { return "CoverArtSelector"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void coverArtParsingDone() override;
    void done();
    void cancel();
    const std::optional<std::string>& selectedImageUrl() const { return selectedImageUrl_; }

    // The preview fetch's result, on the main thread.
    void imageLoaded(const platform::ImagePtr& image, int index);

    // The browser's questions and reports.
    void coverFlowRequestImage(CoverFlowView& view, int index) override;
    platform::ImagePtr coverFlowPlaceholderImage(CoverFlowView& view) override;
    void coverFlowSelectionDidChange(CoverFlowView& view, int index) override { selectedImageIndex = index; }

    // For the screens and tests.
    CoverFlowView* coverFlow();
    std::string statusText();
    const MediaItemPtr& mediaItem() const { return mediaItem_; }
    const std::shared_ptr<CoverArt>& coverArt() const { return coverArt_; }
    const std::optional<std::vector<std::string>>& coverArtUrls() const { return coverArtUrls_; }
    const std::optional<std::vector<std::string>>& coverArtPreviewUrls() const { return coverArtPreviewUrls_; }
    int32_t selectedIndex() const { return selectedImageIndex; }
    bool dismissed() const { return dismissed_; }

private:
    std::shared_ptr<CoverArtSelector> selfPtr() {
        return std::static_pointer_cast<CoverArtSelector>(shared_from_this());
    }
    void finish(const platform::Value& userInfo, bool withUserInfo);

    platform::WorkerThread loadImagesOperationQueue;
    std::shared_ptr<CoverArt> coverArt_;
    std::optional<std::vector<std::string>> coverArtUrls_;
    std::optional<std::vector<std::string>> coverArtPreviewUrls_;
    MediaItemPtr mediaItem_;
    int32_t selectedImageIndex = 0;
    std::optional<std::string> selectedImageUrl_;
    bool searched_ = false;
    bool dismissed_ = false;
};
