// BeatsView: the scrolling waveform of a deck. The loaded track's spectral strip moves past a fixed
// playhead at the middle of the view as the deck plays, with the user cue point and the loop
// marked on it. Dragging the strip nudges the track: on a playing deck only the display moves while
// the finger is down and the track jumps on release; on a stopped deck the track itself moves.
//
// The strip is drawn by two tile layers (BeatsTile), each covering a time slice a little wider
// than the view, so scrolling only moves layers. When the playhead reaches the end of the slices
// the tile that scrolled out takes the next slice, and the view's tile thread cuts the matching
// piece out of the strip.
//
// At a screen scale above 1 a tile's piece is not the strip's pixels doubled: the tile thread
// draws it anew at the screen's pixels from the strip's columns (each column's bar height, read
// with its partly covered top pixel), the heights between column centres interpolated. Stored
// strips keep their one column per block; nothing is re-analysed.
//
// Time base: display time t = the deck's display position x the track's length at the deck's
// tempo (mt_trackDuration). Pixels per second are the strip's pixels per second of the track at
// its own speed.
//
// Threads:
// - Main thread: set-up, animate() on every interface tick, touches, tile drawing, and the
//   handling of the notifications (those that arrive on the mixer's work thread are sent to the
//   main thread, since layers belong to it).
// - The tile thread (one per view): takes tiles from the queue (under the queue's lock) and cuts
//   each one's piece of the strip outside that lock, under the tile's lock and the track record's.
//   The view stops and joins it when it goes; it never keeps the view alive.
// Lock order: the view's lock, then a tile's lock; the tile thread never takes the view's lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "AudioUtils/MixerChannelInfo.h"
#include "Support/ObserverRelay.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

class BeatsView;

class BeatsTile : public platform::Layer {
public:
    BeatsTile(const platform::Rect& frame, MixerChannelInfo* channel, BeatsView* parent, uint32_t number);
    std::string className() const override { return "BeatsTile"; }

    // Main thread: a new track's strip size and scale for a view of that width; drops the image.
    void loadTrackImageForDisplayWidth(double displayWidth);
    // Main thread: a new slice (display seconds); the piece is cut on the tile thread.
    void setTimes(double start, double endTime);
    // Main thread: drops the image and hides the tile.
    void clearImage();
    // Main thread: places a tile with an image for display time t, hides it when out of view.
    void animate(double t);
    // Whether the slice is in view at display time t.
    bool visibleAt(double t) const;
    // Tile thread: cuts this tile's piece out of the strip.
    void createImage();

    bool drawInContext(platform::Context& context) override;
    bool drawsContent() const override { return true; }

    void setFlipImage(bool flip);
    void detachFromView() { parentBeatsView_ = nullptr; }
    double startTime() const;
    double endTime() const;
    platform::ImagePtr image() const;
    double pixelsPerSecond() const;
    double displayTimeHalfWidth() const;
    // displayTimeHalfWidth x the deck's tempo scale; nothing uses it.
    double halfWidthChannelTime() const;
    uint32_t tileNumber() const { return mTileNumber_; }
    std::string toString() const { return ""; }

private:
    mutable std::recursive_mutex lock_;  // image and slice
    double startTime_ = 0.0, endTime_ = 0.0;  // display seconds
    platform::ImagePtr image_;
    uint32_t spectralImageWidth_ = 0, spectralImageHeight_ = 0;  // pixels
    double screenScale_ = 1.0;  // the screen's pixels per point when the track was loaded
    double displayTimeHalfWidth_ = 0.0;  // seconds
    double pixelsPerSecond_ = 0.0;
    MixerChannelInfo* channel_;  // not retained: the view outlives its tiles' work
    bool flipImage_ = false;
    double frameHeight_;         // points
    BeatsView* parentBeatsView_; // not retained; cleared when the view goes
    uint32_t mTileNumber_;
    platform::Color cuePointColor_{0.5, 0.0, 0.0, 1.0};
};
using BeatsTilePtr = std::shared_ptr<BeatsTile>;

class BeatsView : public platform::View {
public:
    BeatsView();
    BeatsView(const platform::Rect& frame, std::shared_ptr<MixerChannelInfo> channel);
    // Stops and joins the tile thread, removes the observers and the tiles.
    ~BeatsView() override;
    std::string className() const override { return "BeatsView"; }
    static void registerClass();

    void initWithChannel(std::shared_ptr<MixerChannelInfo> channel);
    // Per interface tick: re-lays the tiles when needed and positions them.
    void animate();
    void resetView();
    void flipImage(bool flip);
    double currentDisplayTime();
    static platform::Color beatsImageColorForPlatform();
    std::string toString() const { return ""; }

    void onTrackLoaded();
    void onTempoChanged();
    void updateTiles();
    // Main thread or the mixer's work thread: a deck event (loop, cue point, stream change).
    void onChannelUpdated(int channelNumber, int value);
    // Any thread: queues a tile for a new image.
    void queueTileForImage(const BeatsTilePtr& tile);
    // Waits until the tile thread has made every queued image (tests, benchmarks).
    void waitUntilTilesMade();

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet& touches, platform::Event* event) override;

    MixerChannelInfo* channel() const { return channel_.get(); }
    const BeatsTilePtr& tile(size_t i) const { return arrTiles_[i]; }
    double ot_trackDuration() const { return ot_trackDuration_; }
    double mt_trackDuration() const { return mt_trackDuration_; }
    double startTime() const { return startTime_; }
    double endTime() const { return endTime_; }
    double displayTimeHalfWidth() const { return displayTimeHalfWidth_; }
    double tileDuration() const { return tileDuration_; }
    double pixelsPerSecond() const { return pixelsPerSecond_; }
    double frameWidth() const { return frameWidth_; }
    bool hasStrip() const { return hasStrip_; }
    platform::Point lastTouchBeganPoint() const { return lastTouchBeganPoint_; }

private:
    void tileThreadProc();
    void stopTileThread();
    void post(const char* name, platform::Value userInfo);

    BeatsTilePtr arrTiles_[2];
    double ot_trackDuration_ = 0.0;   // seconds at the track's own speed
    double mt_trackDuration_ = 0.0;   // seconds at the deck's tempo
    double startTime_ = 0.0, endTime_ = 0.0;  // display seconds covered by both tiles
    double displayTimeHalfWidth_ = 0.0;  // seconds
    double tileDuration_ = 10.0;         // seconds
    double pixelsPerSecond_ = 0.0;
    double frameWidth_ = 0.0;            // points, when the view was made
    bool hasStrip_ = false;              // a track with a strip and a length is shown
    std::shared_ptr<MixerChannelInfo> channel_;
    std::recursive_mutex lock_;          // the tile arrangement
    platform::Point lastTouchBeganPoint_;
    // Reaches the view from "notifyOfUpdate" on the mixer's work thread.
    std::shared_ptr<ObserverRelay<BeatsView>> relay_ = std::make_shared<ObserverRelay<BeatsView>>(this);

    std::mutex tileRegenLock_;  // the queue's lock
    std::condition_variable tileRegenCondition_;
    std::condition_variable tilesIdle_;
    std::deque<BeatsTilePtr> tileRegenQueue_;
    bool tileThreadBusy_ = false;
    bool stopTileThread_ = false;
    std::thread tileRegenThread_;
};
