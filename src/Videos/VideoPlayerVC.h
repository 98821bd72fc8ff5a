// VideoPlayerVC: plays a video playlist full screen, one video after the other, in the web view's
// embedded player. When the player reports that its video has ended, the next video of the
// playlist starts; after the last one the first starts again.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Videos/PlaybackControls.h"
#include "Videos/VideoPlaylist.h"
#include "Videos/YoutubeVideo.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

class VideoPlayerVC : public platform::ViewController, private platform::WebViewDelegate {
public:
    VideoPlayerVC();
    ~VideoPlayerVC() override;
    std::string className() const override { return "VideoPlayerVC"; }
    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Puts the player's view into superview and starts the watch for ended videos.
    void showView(const platform::ViewPtr& superview);
    // Stops the decks, keeps the playlist and plays video (none: the one after the last played).
    void startPlaybackSession(const VideoPlaylistPtr& playlist, const YoutubeVideoPtr& video);
    void playVideo(const YoutubeVideoPtr& video);
    void playNextVideo();
    void onCloseTapped();

    bool playing() const { return playing_; }
    void setPlaying(bool p) { playing_ = p; }
    const YoutubeVideoPtr& video() const { return video_; }
    const VideoPlaylistPtr& playlist() const { return playlist_; }
    const std::string& titleText() const;
    platform::WebView* webView() const { return webView_.get(); }

    // Debugging aids, never called: debugSubviews writes the class names of a view tree into the
    // PlaybackControls overlay (made on first use), between "-------Starting: %@" and
    // "-------Finised: %@" lines for each view; logSubViews logs them; subViews collects every view
    // under a view.
    void debugSubviews(const platform::ViewPtr& view);
    void logSubViews(const platform::ViewPtr& view);
    static void subViews(const platform::ViewPtr& view, std::vector<platform::ViewPtr>& array);
    const std::shared_ptr<PlaybackControls>& playbackControls() const { return playbackControls_; }

    // Who stops the decks when playback starts (the application sets it; none: nothing).
    static void setPauseDecks(std::function<void()> pause);
    static void pauseDecks();

private:
    void webViewDidFinishLoad(platform::WebView& w) override;
    std::string baseUrl() const;

    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Label> titleLabel_;
    VideoPlaylistPtr playlist_;
    YoutubeVideoPtr video_;
    bool playing_ = false;
    bool youtubeViewSizeValidated = false;
    std::shared_ptr<PlaybackControls> playbackControls_;
};
