// VideoPreviewVC: a form sheet that plays one video in the web view's embedded player and shows
// its description, views, likes and rating; the user may add the video to another playlist or
// remove it from the one it was opened from. Closing posts "vpwc" (object: the preview); the
// library dismisses it.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Support/CommandsController.h"
#include "Videos/VideoPlaylist.h"
#include "Videos/YoutubeVideo.h"
#include "platform/ui/Control.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

class VideoPreviewVC : public platform::ViewController, private platform::WebViewDelegate {
public:
    static constexpr const char* kClosingNotification = "vpwc";

    VideoPreviewVC();
    ~VideoPreviewVC() override;
    std::string className() const override { return "VideoPreviewVC"; }
    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    // Stops the decks, shows the video's facts and loads its player.
    void setVideo(const YoutubeVideoPtr& video, const VideoPlaylistPtr& playlist);
    void onAddtoPlaylistTapped();
    void onAddToPlaylistTargetSelected(int row);
    // The preview's own command popover (not the process-wide one), made on first use; closed
    // first when it is shown.
    std::shared_ptr<OptionsPopover> getOptionsPopover();
    void onRemoveVideoTapped();
    void onDoneTapped();

    const YoutubeVideoPtr& video() const { return video_; }
    platform::WebView* webView() const { return webView_.get(); }
    std::string titleText() const { return titleLabel_ ? titleLabel_->text() : ""; }
    std::string likesText() const { return likesLabel_ ? likesLabel_->text() : ""; }

private:
    void webViewDidFinishLoad(platform::WebView& w) override;

    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Label> titleLabel_, descLabel_, viewsLabel_, likesLabel_;
    std::shared_ptr<platform::Button> addButton_;
    std::shared_ptr<OptionsPopover> popover_;
    YoutubeVideoPtr video_;
    VideoPlaylistPtr playlist_;
    bool youtubeViewSizeValidated = false;
};
