// LoudnessBar: a deck's whole-track overview strip. The track's loudness image is drawn across the
// bar, with a thumb at the play position, a mark at the user cue point, a frame around the loop
// and, while auto-mix is on, marks at the track's mix-in and mix-out points. Touching the bar
// seeks the deck (on the beat). While the track is still being analysed the bar shows the part
// analysed so far, drawn on a worker thread of the bar's own.
//
// The class operations give every edition's loudness image size and colour; the track analysis
// uses them to draw the stored images before any screen exists, which is why the bar lives with
// the library. They may be called on any thread.
//
// Threads: the view, its layers, touches and observers are main-thread only. "notifyOfUpdate"
// arrives on the mixer's work thread and its work is sent to the main thread. In-progress images
// are drawn on the progress worker (one per bar, joined when the bar goes); the columns it draws
// from are shared-owned by the job, so neither thread frees them under the other. An image drawn
// there is taken on the main thread only while the bar still shows that track, the track has no
// final image yet, and the progress is newer than the image shown.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "AudioUtils/MixerChannelInfo.h"
#include "Support/ObserverRelay.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

class LoudnessBar;
class MediaItem;

// Draws the bar's five layers by asking the bar (not retained).
class LoudnessBarLayerDelegate : public platform::LayerDelegate {
public:
    explicit LoudnessBarLayerDelegate(LoudnessBar* bar) : container_(bar) {}
    bool drawLayer(platform::Layer& layer, platform::Context& context) override;
    LoudnessBar* container() const { return container_; }

private:
    LoudnessBar* container_;
};

class LoudnessBar : public platform::View {
public:
    // From a layout: set up later with initWithChannel.
    LoudnessBar();
    // initWithFrame:channel:useImages:
    LoudnessBar(const platform::Rect& frame, std::shared_ptr<MixerChannelInfo> channel, bool useImages);
    // Stops observing, joins the progress worker, removes the five layers.
    ~LoudnessBar() override;
    std::string className() const override { return "LoudnessBar"; }
    static void registerClass();

    // --- Class operations (any thread) -----------------------------------------------------------
    // Points: the iPad size on iPad, else the iPhone size, of the edition's row.
    static platform::Size loudnessImageSizeForPlatform();
    // The largest of every edition's loudness image sizes on either kind of device (points).
    static platform::Size largestLoudnessImageSize();
    static platform::Color loudnessImageColorForPlatform();
    // The drawing inset of the loudness image inside a bar with images (points).
    static platform::Point loudnessImageInsetForPlatform();

    // --- Set-up ----------------------------------------------------------------------------------
    void initWithChannel(std::shared_ptr<MixerChannelInfo> channel, bool useImages);
    void setImages();
    void setThumbImage(platform::ImagePtr image);
    void setLoudnessImageRectForFrame(const platform::Rect& frame, bool useImages);
    void setThumbMargin() { thumbMargin_ = 0.0f; }

    // --- Geometry (points) -----------------------------------------------------------------------
    float xForPosition(double position) const;
    platform::Rect highRectFromPosition(double a, double b) const;
    platform::Rect highRectFromPositionWithWidth(double a, double width) const;
    platform::Size getThumbSize() const;
    platform::Point getThumbPosition() const;
    void updateThumbBounds();
    // Per interface tick: only the thumb moves.
    void updatePlaybackPosition();

    // --- Deck and track --------------------------------------------------------------------------
    // A touch at x (bar points) seeks the deck on the beat.
    void updatePosition(float x);
    void resetView();
    void updateCuePoint();
    void updateLoop();
    void onChannelUpdated(int channelNumber, int value);
    // The in-progress image (main thread): replaces the image and redraws when it differs.
    void setLoudnessImage(platform::ImagePtr image);
    // An in-progress image drawn for `item` at `progress`; taken only when it still applies.
    bool acceptInProgressImage(platform::ImagePtr image, const std::shared_ptr<MediaItem>& item, double progress);

    // --- Drawing ---------------------------------------------------------------------------------
    void drawSubLayer(platform::Layer& layer, platform::Context& context);
    void drawThumbInContext(platform::Context& context, const platform::Rect& rect);

    // Mirrors the bar vertically; sets the thumb's z order. No screen uses them.
    void flipView(bool flip);
    void popOutThumbBy(float z) { thumbZ_ = z; }

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;

    // --- Readers ---------------------------------------------------------------------------------
    MixerChannelInfo* channel() const { return channel_.get(); }
    float thumbMargin() const { return thumbMargin_; }
    float scrollableArea() const { return scrollableArea_; }
    platform::Rect loudnessImageRect() const { return loudnessImageRect_; }
    platform::ImagePtr loudnessImage() const;
    platform::Layer& thumbLayer() const { return *thumbLayer_; }
    platform::Layer& bcgLayer() const { return *bcgLayer_; }
    platform::Layer& loopLayer() const { return *loopLayer_; }
    platform::Layer& cueLayer() const { return *cueLayer_; }
    platform::Layer& frameLayer() const { return *frameLayer_; }
    platform::Color cuePointColor() const { return cuePointColor_; }
    platform::Color loopOnColor() const { return loopOnColor_; }
    platform::Color loopOffColor() const { return loopOffColor_; }
    platform::Color loopTempInColor() const { return loopTempInColor_; }
    platform::Color mixInPointColor() const { return mixInPointColor_; }
    platform::Color mixOutPointColor() const { return mixOutPointColor_; }

private:
    struct ProgressJob {
        std::shared_ptr<MediaItem> item;
        std::shared_ptr<const std::vector<float>> columns;
        uint32_t totalWidth = 0;
        double progress = 0.0;
        platform::Size size;
        float scale = 1.0f;
        platform::Color color;
    };
    void onAnalysisProgress(const platform::Notification& n);
    void startProgressWorker();
    void progressWorkerProc();
    void stopObservingProgress();
    bool hasLoudnessImage() const;

    float thumbMargin_ = 0.0f;     // points
    float scrollableArea_ = 0.0f;  // points
    std::shared_ptr<MixerChannelInfo> channel_;
    std::shared_ptr<MediaItem> _currentMediaItem;
    int channelNumber_ = 0;
    platform::ImagePtr loudnessImage_;  // under bcgLock_
    bool finalImage_ = false;           // the stored image, not one drawn in progress
    double lastProgress_ = -1.0;        // of the in-progress image shown
    platform::ImagePtr bcgImage_, frameImage_, thumbImage_;
    platform::Rect loudnessImageRect_;
    platform::Color cuePointColor_{0.5, 0.0, 0.0, 1.0};
    platform::Color loopOnColor_ = platform::Color::red();
    platform::Color loopOffColor_{1.0, 1.0, 0.0, 1.0};     // yellow
    platform::Color loopTempInColor_{1.0, 0.5, 0.0, 1.0};  // orange
    platform::Color mixInPointColor_ = platform::Color::red();
    platform::Color mixOutPointColor_ = platform::Color::red();
    platform::LayerPtr thumbLayer_, bcgLayer_, loopLayer_, cueLayer_, frameLayer_;
    std::unique_ptr<LoudnessBarLayerDelegate> sublayerDelegate_;
    mutable std::mutex bcgLock_;  // the background layer's lock: its drawing and the image swap
    float thumbZ_ = 0.0f;
    bool observingProgress_ = false;
    // Reaches the bar from "notifyOfUpdate" on the mixer's work thread.
    std::shared_ptr<ObserverRelay<LoudnessBar>> relay_ = std::make_shared<ObserverRelay<LoudnessBar>>(this);
    const MediaItem* progressSource_ = nullptr;  // the track whose progress is observed

    // The progress worker: the newest job waits in `pending_`; older ones are dropped, since
    // their images would be refused anyway.
    std::mutex workerLock_;
    std::condition_variable workerWake_;
    std::optional<ProgressJob> pending_;
    bool workerStop_ = false;
    std::thread worker_;
};
