/*
 * Shows a deck's spectral strip scrolling around the playback position, with two tiles laid end to
 * end that are recycled as the track advances. A loaded track sets the scale, updateTiles() gives
 * each tile a time slice, and setTimes() queues the tile for the worker thread, which cuts its
 * piece of the strip; placing and redrawing then go back to the main thread. animate() moves the
 * tiles for the current position and hands out new slices at the edges. Slices are in display
 * time, which is track time divided by the tempo scale. The view's and the tiles' locks are taken
 * again by nested calls, so they must stay recursive.
 */
#include "Mixer/BeatsView.h"

#include <algorithm>
#include <cmath>

#include "AudioUtils/Loop.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "Library/LoudnessBar.h"
#include "Library/MediaItem.h"
#include "Support/ViewLayerAdditions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"

namespace {
// Codes carried under "value" by the notifyOfUpdate notification; onChannelUpdated ignores other
// values.
constexpr int kLoopCreated = 1, kLoopChanged = 2, kLoopRemoved = 3, kStreamChangedAfterPitch = 4, kUserCuePointSet = 6;

// Tempo is a percentage, so 125 gives 1.25. A missing channel or a zero, negative or non-finite
// tempo gives 1.0, which lets callers divide by the result.
double tempoScaleOf(const MixerChannelInfo* channel) {
    double k = channel ? double(channel->tempo()) / 100.0 : 1.0;
    return k > 0 && std::isfinite(k) ? k : 1.0;
}

// Columns first..first+count of the strip, one column of margin on each side where the strip has
// it, as bar heights in the strip's pixels and each column's colour (its most opaque pixel). A
// bar stands on the bottom row with its top pixel partly covered, so its height is its summed
// alpha.
struct StripColumns {
    // Entry i of both vectors belongs to strip column first + i.
    std::vector<float> heights;
    std::vector<uint32_t> colours;
    int first = 0;  // the strip column of heights[0]
};
// For first 5 and count 10 this reads columns 4 to 15; at the strip's edges the missing margin is
// simply left out, which is why the result records its own first column.
StripColumns readColumns(const platform::Image& strip, int first, int count) {
    StripColumns c;
    const int w = strip.pixelWidth(), h = strip.pixelHeight();
    c.first = std::max(0, first - 1);
    const int last = std::min(w, first + count + 1);
    const uint32_t* px = strip.pixels();
    for (int x = c.first; x < last; ++x) {
        uint32_t sum = 0, colour = 0;
        for (int y = 0; y < h; ++y) {
            const uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
            sum += p >> 24;
            // With >= the lowest of several equally opaque pixels gives the colour.
            if ((p >> 24) >= (colour >> 24)) colour = p;
        }
        // Three opaque pixels under one of alpha 128 give a height of about 3.5.
        c.heights.push_back(float(sum) / 255.0f);
        c.colours.push_back(colour);
    }
    return c;
}

// A premultiplied pixel at `coverage` of its strength.
uint32_t faded(uint32_t p, double coverage) {
    // All four bytes, alpha included, scale alike, which keeps the pixel premultiplied: 255 at
    // coverage 0.5 becomes 128.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= uint32_t(std::lround(double((p >> shift) & 0xffu) * coverage)) << shift;
    return out;
}

// The strip's columns first..first+count drawn as bars over outWidth x outHeight pixels of the
// screen's scale: each pixel column's bar is interpolated between the two nearest column centres,
// and its top pixel is covered by the bar's fraction of it.
platform::ImagePtr barsAtScale(const platform::Image& strip, int first, int count, int outWidth, int outHeight,
                               double scale) {
    if (count <= 0 || outWidth <= 0 || outHeight <= 0 || strip.pixelHeight() <= 0) return nullptr;
    const StripColumns c = readColumns(strip, first, count);
    if (c.heights.empty()) return nullptr;
    const int n = int(c.heights.size());
    const double columnsPerPixel = double(count) / double(outWidth);
    const double pixelsPerBarPixel = double(outHeight) / double(strip.pixelHeight());
    std::vector<uint32_t> px(size_t(outWidth) * size_t(outHeight), 0u);
    for (int x = 0; x < outWidth; ++x) {
        // Column j's centre lies at j + 0.5 in strip columns.
        const double u = double(first - c.first) + (double(x) + 0.5) * columnsPerPixel - 0.5;
        // u counts from c.first. With first 10, c.first 9 and half a column per pixel, pixel 0 has
        // u = 1 + 0.25 - 0.5 = 0.75, so its bar is a quarter of column 9 and three quarters of
        // column 10. The margin column is what lets neighbouring tiles meet without a step.
        const int j0 = std::clamp(int(std::floor(u)), 0, n - 1), j1 = std::min(j0 + 1, n - 1);
        const double f = std::clamp(u - std::floor(u), 0.0, 1.0);
        const double bar = (double(c.heights[size_t(j0)]) * (1.0 - f) + double(c.heights[size_t(j1)]) * f) *
                           pixelsPerBarPixel;
        // Heights are blended but colours are not: the nearer column's colour is taken whole.
        const uint32_t colour = c.colours[size_t(f < 0.5 ? j0 : j1)];
        const double top = double(outHeight) - std::min(bar, double(outHeight));
        // The small tolerance keeps rounding noise from costing a row: a top of 3.0000000001 still
        // starts at row 3, not 4.
        const int firstFull = int(std::ceil(top - 1e-9));
        for (int y = std::max(firstFull, 0); y < outHeight; ++y) px[size_t(y) * size_t(outWidth) + size_t(x)] = colour;
        // In a 10-pixel image a bar of 2.75 has its top at 7.25: rows 8 and 9 are full and row 7
        // gets 0.75 of the colour.
        const double partial = double(firstFull) - top;
        if (firstFull > 0 && partial > 1e-6)
            px[size_t(firstFull - 1) * size_t(outWidth) + size_t(x)] = faded(colour, partial);
    }
    return platform::Image::create(outWidth, outHeight, scale, std::move(px));
}
}  // namespace

// --- Tile --------------------------------------------------------------------------------------------

BeatsTile::BeatsTile(const platform::Rect& frame, MixerChannelInfo* channel, BeatsView* parent, uint32_t number)
    : channel_(channel), frameHeight_(frame.height()), parentBeatsView_(parent), mTileNumber_(number) {
    setFrame(frame);
    setOpaque(false);
    // Without this the layer would animate these changes by itself, and the tile would glide
    // behind the scroll position instead of jumping to it.
    QZRAdditions::disableActions(*this, {"contents", "transform", "bounds", "hidden", "position"});
}

// The getters lock because the slice and the piece are shared between the thread that sets them
// and the tile thread that cuts.
double BeatsTile::startTime() const {
    std::lock_guard l(lock_);
    return startTime_;
}
double BeatsTile::endTime() const {
    std::lock_guard l(lock_);
    return endTime_;
}
platform::ImagePtr BeatsTile::image() const {
    std::lock_guard l(lock_);
    return image_;
}
double BeatsTile::pixelsPerSecond() const {
    std::lock_guard l(lock_);
    return pixelsPerSecond_;
}
double BeatsTile::displayTimeHalfWidth() const {
    std::lock_guard l(lock_);
    return displayTimeHalfWidth_;
}
// Converts display time to track time: a half width of 4 s at tempo 125 covers 5 s of the track.
double BeatsTile::halfWidthChannelTime() const { return displayTimeHalfWidth() * tempoScaleOf(channel_); }

void BeatsTile::setFlipImage(bool flip) {
    std::lock_guard l(lock_);
    flipImage_ = flip;
    setNeedsDisplay();
}

// Takes the scale from the deck's current track but cuts nothing; a piece appears only after a
// later setTimes. A strip of 3000 pixels for 300 s gives 10 pixels per second, and a display width
// of 320 then gives a half width of 16 s. Without a strip or a duration the scale is 0, which
// makes createImage skip the cut.
void BeatsTile::loadTrackImageForDisplayWidth(double displayWidth) {
    std::lock_guard l(lock_);
    setHidden(true);
    auto item = channel_ ? channel_->mediaItem() : nullptr;
    platform::ImagePtr strip = item ? item->getSpectralImage() : nullptr;
    double duration = item ? item->duration() : 0.0;
    spectralImageWidth_ = strip ? uint32_t(strip->pixelWidth()) : 0;
    spectralImageHeight_ = strip ? uint32_t(strip->pixelHeight()) : 0;
    pixelsPerSecond_ = duration > 0 ? double(spectralImageWidth_) / duration : 0.0;
    screenScale_ = std::max(1.0, platform::Application::shared().screenScale());
    displayTimeHalfWidth_ = pixelsPerSecond_ > 0 ? displayWidth * 0.5 / pixelsPerSecond_ : 0.0;
    image_.reset();
    setNeedsDisplay();
}

void BeatsTile::clearImage() {
    std::lock_guard l(lock_);
    image_.reset();
    setHidden(true);
    setNeedsDisplay();
}

// Assigns the display-time slice, sizes the tile for it and asks the view's worker for a new
// piece.
void BeatsTile::setTimes(double start, double end) {
    {
        std::lock_guard l(lock_);
        startTime_ = start;
        endTime_ = end;
        // The width is rounded to whole pixels: 40 s at 10 pixels per second is 400. createImage
        // repeats this sum, so the two must change together.
        double width = double(std::lrint((end - start) * pixelsPerSecond_));
        setBounds({0, 0, std::max(0.0, width), frameHeight_});
        // The old piece belongs to another slice: nothing is shown until the new one is cut.
        image_.reset();
        setHidden(true);
        if (parentBeatsView_) animate(parentBeatsView_->currentDisplayTime());
    }
    // Queued after the tile's lock is released, so the queue's lock is not taken while holding it.
    // The tile must be owned by a shared pointer.
    if (parentBeatsView_)
        parentBeatsView_->queueTileForImage(std::static_pointer_cast<BeatsTile>(shared_from_this()));
}

bool BeatsTile::visibleAt(double t) const {
    std::lock_guard l(lock_);
    double h = displayTimeHalfWidth_;
    // The window runs from t - h to t + h, and touching an edge counts as visible.
    return t - h <= endTime_ && t + h >= startTime_;
}

void BeatsTile::animate(double t) {
    std::lock_guard l(lock_);
    // A tile still waiting for its piece stays hidden, as setTimes left it; createImage calls back
    // here when the cut is done.
    if (!image_) return;
    if (!visibleAt(t)) {
        setHidden(true);
        return;
    }
    // The offset from the window's left edge, in whole pixels: a slice starting at 20 s, seen at t
    // = 30 s with a half width of 16 s and 10 pixels per second, lands at (20 - 14) * 10 = 60.
    double x = std::floor((startTime_ - (t - displayTimeHalfWidth_)) * pixelsPerSecond_);
    platform::Rect b = bounds();
    platform::Point a = anchorPoint();
    // A layer's position is where its anchor point lies, so the anchor's share of the size is
    // added to put the left edge at x.
    setPosition({x + a.x * b.width(), a.y * b.height()});
    setHidden(false);
}

// Runs on the tile thread. The tile's lock is held for the whole cut, so the slice cannot change
// halfway, and a main-thread call on this tile waits meanwhile.
void BeatsTile::createImage() {
    bool made = false;
    {
        std::lock_guard l(lock_);
        image_.reset();
        auto item = channel_ ? channel_->mediaItem() : nullptr;
        platform::ImagePtr strip;
        if (item) {
            // The track's own monitor is held while its strip is fetched; the returned pointer
            // then keeps the image alive for the cut.
            std::lock_guard itemLock(item->monitor());
            strip = item->getSpectralImageIfLoaded();
        }
        if (strip && pixelsPerSecond_ > 0) {
            double k = tempoScaleOf(channel_);
            // Display time times k is track time, which the strip is laid out in. At tempo 125 a
            // slice of 20 to 60 s covers 25 to 75 s of the track, so at 10 pixels per second the
            // piece starts at column 250 and is 500 wide.
            double a = std::max(0.0, startTime_ * k);
            double x = std::floor(pixelsPerSecond_ * a);
            double w = std::ceil(pixelsPerSecond_ * (endTime_ * k - a));
            // The piece never reaches outside the strip, whatever the tempo did to the slice.
            platform::Rect piece = platform::rectIntersection({x, 0, w, double(strip->pixelHeight())},
                                                              {0, 0, double(strip->pixelWidth()), double(strip->pixelHeight())});
            if (!platform::rectIsNull(piece) && !piece.isEmpty()) {
                if (screenScale_ > 1.0) {
                    // The tile's bounds in the screen's pixels (as setTimes sizes them).
                    const double width = double(std::lrint((endTime_ - startTime_) * pixelsPerSecond_));
                    // The piece is resampled to the tile's width: those 500 columns fill a tile
                    // 400 wide, which at screen scale 2 is 800 pixels.
                    image_ = barsAtScale(*strip, int(piece.x()), int(piece.width()), int(std::lrint(width * screenScale_)),
                                         int(std::lrint(frameHeight_ * screenScale_)), screenScale_);
                } else {
                    // The crop rectangle is given in the image's points, hence the division by its
                    // scale.
                    double s = strip->scale() > 0 ? strip->scale() : 1.0;
                    image_ = strip->cropped({piece.x() / s, piece.y() / s, piece.width() / s, piece.height() / s});
                }
                made = image_ != nullptr;
            }
        }
    }
    // Layers belong to the main thread: it places and redraws the tile.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::performOnMainThread(
        [weak, made] {
            auto tile = std::static_pointer_cast<BeatsTile>(weak.lock());
            if (!tile || !tile->parentBeatsView_) return;
            tile->animate(tile->parentBeatsView_->currentDisplayTime());
            if (made) tile->setNeedsDisplay();
        },
        false);
}

// Draws the piece first and the markers over it, all relative to the start of this tile's slice.
// Returns false when there is no piece to draw.
bool BeatsTile::drawInContext(platform::Context& c) {
    std::lock_guard l(lock_);
    if (!image_) return false;
    platform::Rect b = bounds();
    const double markerHeight = frameHeight_ - 1.0;
    c.setAlpha(1.0);
    c.saveGState();
    // Mirrors the vertical axis for the image alone; the state is restored before the markers are
    // drawn.
    if (!flipImage_) {
        c.translate(0, frameHeight_);
        c.scaleBy(1, -1);
    }
    c.drawImage({0, 0, b.width(), frameHeight_}, image_, platform::InterpolationQuality::None);
    c.restoreGState();

    auto item = channel_ ? channel_->mediaItem() : nullptr;
    if (item && item->userCuePointPosition() >= 0) {
        // The cue point is a fraction of the track, negative when there is none to draw. At 0.25
        // of 240 s it lies at 60 s, so a tile starting at 50 s with 10 pixels per second draws it
        // at x = 100.
        double x = (item->userCuePointPosition() * channel_->mt_totalDuration() - startTime_) * pixelsPerSecond_;
        c.setFillColor(cuePointColor_);
        c.fillRect({x, 1.0, 2.0, markerHeight});
    }
    LoopPtr loop = channel_ ? channel_->existingLoop() : nullptr;
    if (loop) {
        if (loop->valid()) {
            // A loop that crosses the seam is drawn by both tiles, each from its own start, so x
            // may be negative or the width exceed the tile.
            platform::Rect r{(loop->startTime() - startTime_) * pixelsPerSecond_, 1.0,
                             loop->duration() * pixelsPerSecond_ - 0.5, markerHeight};
            c.setLineWidth(4.0);
            c.setStrokeColor(loop->on() ? platform::Color::red() : platform::Color{1, 1, 0, 1});
            c.strokeRoundedRect(r, 4.0);
        }
        // Checked apart from valid(), so a start point shows even before the loop is complete;
        // exactly 1.0 means no marker.
        if (loop->tempInPos() != 1.0) {
            c.setFillColor({1.0, 0.5, 0.0, 1.0});
            c.fillRect({(loop->tempInTime() - startTime_) * pixelsPerSecond_, 1.0, 1.5, markerHeight});
        }
    }
    return true;
}

// --- View ----------------------------------------------------------------------------------------------

BeatsView::BeatsView() = default;

BeatsView::BeatsView(const platform::Rect& frame, std::shared_ptr<MixerChannelInfo> channel) : platform::View(frame) {
    initWithChannel(std::move(channel));
}

BeatsView::~BeatsView() {
    // The order matters: first no new notifications, then the relay lets go so calls already under
    // way to the main thread find no view, then the worker is joined, and only then are the tiles
    // detached from the view they point to.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    relay_->detach();
    stopTileThread();
    for (auto& t : arrTiles_) {
        if (!t) continue;
        t->detachFromView();
        t->removeFromSuperlayer();
    }
}

void BeatsView::registerClass() { platform::ClassRegistry::shared().registerClass<BeatsView>("BeatsView"); }

platform::Color BeatsView::beatsImageColorForPlatform() { return LoudnessBar::loudnessImageColorForPlatform(); }

// May be called again for another channel: the old worker, observers and tile layers are removed
// before new ones are made.
void BeatsView::initWithChannel(std::shared_ptr<MixerChannelInfo> channel) {
    stopTileThread();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    channel_ = std::move(channel);
    frameWidth_ = frame().width();
    platform::Rect tileFrame{0, 0, frame().width(), frame().height()};
    for (uint32_t i = 0; i < 2; ++i) {
        if (arrTiles_[i]) arrTiles_[i]->removeFromSuperlayer();
        // The tile gets plain pointers to the channel and to this view; channel_ keeps the channel
        // alive for it.
        arrTiles_[i] = std::make_shared<BeatsTile>(tileFrame, channel_.get(), this, i);
        arrTiles_[i]->setHidden(true);
        layer().addSublayer(arrTiles_[i]);
    }
    // A starting value; onTrackLoaded computes the real one from the strip and the width.
    tileDuration_ = 10.0;
    setClipsToBounds(true);
    setOpaque(true);
    {
        std::lock_guard<std::mutex> l(tileRegenLock_);
        // Has to be cleared before the thread starts: stopTileThread set it above, and the new
        // thread would return at once.
        stopTileThread_ = false;
    }
    tileRegenThread_ = std::thread([this] { tileThreadProc(); });

    auto& nc = platform::NotificationCenter::defaultCenter();
    // Only a channel that is also a platform object can serve as the sender to filter by; for
    // another kind no trackLoaded observer is added.
    if (const auto* deck = dynamic_cast<const platform::Object*>(channel_.get()))
        nc.addObserver(this, "trackLoaded", deck, [this](const platform::Notification&) { resetView(); });
    nc.addObserver(this, "beatsImageCreated", nullptr, [this](const platform::Notification& n) {
        const platform::Value* v = n.info("item");
        auto item = v ? std::dynamic_pointer_cast<MediaItem>(v->asObject()) : nullptr;
        auto deckItem = channel_ ? channel_->mediaItem() : nullptr;
        // The notification arrives for other tracks too; only the one on this deck resets the
        // view.
        if (item && deckItem && item.get() == deckItem.get()) resetView();
    });
    // Captures the relay rather than this, since the call can come from another thread while the
    // view is being destroyed.
    nc.addObserver(this, "notifyOfUpdate", nullptr, [relay = relay_](const platform::Notification& n) {
        const platform::Value* c = n.info("channel");
        const platform::Value* v = n.info("value");
        if (c && v) relay->with([&](BeatsView& view) { view.onChannelUpdated(int(c->intOr(-1)), int(v->intOr(-1))); });
    });
}

// Loop and cue changes only redraw the markers, while a tempo change moves every slice and needs
// new pieces.
void BeatsView::onChannelUpdated(int channelNumber, int value) {
    if (!channel_ || channelNumber != channel_->number()) return;
    bool redraw = value == kLoopCreated || value == kLoopChanged || value == kLoopRemoved || value == kUserCuePointSet;
    bool tempo = value == kStreamChangedAfterPitch;
    if (!redraw && !tempo) return;
    auto work = [this, tempo] {
        if (tempo) {
            onTempoChanged();
        } else {
            for (auto& t : arrTiles_) t->setNeedsDisplay();
        }
    };
    if (platform::RunLoop::isMainThread()) {
        work();
        return;
    }
    // From the mixer's work thread: the tiles belong to the main thread, where the relay tells
    // whether the view is still there.
    platform::performOnMainThread([relay = relay_, tempo] {
        // Runs the same method again on the main thread with the channel's current number. The
        // redraw codes all have the same effect, so kLoopChanged stands for each of them.
        relay->with([tempo](BeatsView& view) { view.onChannelUpdated(view.channel_ ? view.channel_->number() : -1,
                                                                        tempo ? kStreamChangedAfterPitch : kLoopChanged); });
    }, false);
}

void BeatsView::resetView() { onTrackLoaded(); }

void BeatsView::flipImage(bool flip) {
    for (auto& t : arrTiles_) t->setFlipImage(flip);
}

// The playback position is a fraction, so 0.5 of a 240 s display duration is 120 s.
double BeatsView::currentDisplayTime() {
    return channel_ ? channel_->playbackDisplayPosition() * mt_trackDuration_ : 0.0;
}

// Recomputes the scale for the deck's track and starts again with fresh slices.
void BeatsView::onTrackLoaded() {
    std::lock_guard l(lock_);
    auto item = channel_ ? channel_->mediaItem() : nullptr;
    platform::ImagePtr strip = item ? item->getSpectralImage() : nullptr;
    double duration = item ? item->duration() : 0.0;
    hasStrip_ = false;
    // Without a strip or a length there is nothing to scroll: the tiles stay hidden.
    if (!item || !strip || strip->pixelWidth() <= 0 || !(duration > 0) || !(frameWidth_ > 0)) {
        for (auto& t : arrTiles_) t->clearImage();
        pixelsPerSecond_ = 0.0;
        displayTimeHalfWidth_ = 0.0;
        return;
    }
    ot_trackDuration_ = duration;
    pixelsPerSecond_ = double(strip->pixelWidth()) / ot_trackDuration_;
    displayTimeHalfWidth_ = frameWidth_ * 0.5 / pixelsPerSecond_;
    // Each tile is 1.25 view widths, rounded up to a whole pixel. For a width of 320 and a half
    // width of 16 s that is 400 pixels or 40 s. Being longer than the window, two full tiles are
    // enough to cover it at any position.
    tileDuration_ = 2.0 * displayTimeHalfWidth_ * std::ceil(1.25 * frameWidth_) / frameWidth_;
    for (auto& t : arrTiles_) t->loadTrackImageForDisplayWidth(bounds().width());
    // Must be set before onTempoChanged, which does nothing without a strip.
    hasStrip_ = true;
    startTime_ = endTime_ = 0.0;
    onTempoChanged();
}

void BeatsView::onTempoChanged() {
    std::lock_guard l(lock_);
    if (!hasStrip_) return;
    // A 300 s track at tempo 125 lasts 240 s on display. Slices cut for the old tempo no longer
    // match the strip, so both tiles are assigned anew.
    mt_trackDuration_ = ot_trackDuration_ / tempoScaleOf(channel_.get());
    updateTiles();
}

// Lays both tiles out afresh from the window's left edge. At t = 30 s, with a half width of 16 s
// and tiles of 40 s, they cover 14 to 54 and 54 to 94 s.
void BeatsView::updateTiles() {
    std::lock_guard l(lock_);
    if (!hasStrip_) return;
    double t = currentDisplayTime();
    double s = std::max(0.0, t - displayTimeHalfWidth_);
    double e = s + tileDuration_;
    // When the first tile already reaches the end of the track, the second has nothing to show and
    // is cleared.
    bool limited = e >= mt_trackDuration_;
    if (limited) e = mt_trackDuration_;
    arrTiles_[0]->setTimes(s, e);
    arrTiles_[0]->animate(t);
    double last = e;
    if (limited) {
        arrTiles_[1]->clearImage();
    } else {
        last = std::min(e + tileDuration_, mt_trackDuration_);
        arrTiles_[1]->setTimes(e, last);
    }
    // These bound the span of both tiles together; animate compares the window with them.
    startTime_ = s;
    endTime_ = last;
}

// Called for each scroll step: renews slices only when the window leaves the covered span, then
// places both tiles.
void BeatsView::animate() {
    std::lock_guard l(lock_);
    if (!hasStrip_ || !(channel_ && channel_->mediaItem())) {
        for (auto& t : arrTiles_) t->setHidden(true);
        return;
    }
    double t = currentDisplayTime();
    double h = displayTimeHalfWidth_;
    if (t + h > endTime_ && endTime_ < mt_trackDuration_) {
        // After a jump past both tiles neither can be kept, so both are rebuilt.
        if (!arrTiles_[1]->visibleAt(t)) {
            updateTiles();
        } else {
            // Steady playback recycles the first tile. With slices 14 to 54 and 54 to 94 s and a
            // half width of 16 s, t = 79 s puts the right edge at 95: the first tile, now out of
            // sight, becomes 94 to 134 s, and the span starts at 54.
            startTime_ = arrTiles_[1]->startTime();
            double from = arrTiles_[1]->endTime();
            double to = std::min(from + tileDuration_, mt_trackDuration_);
            arrTiles_[0]->setTimes(from, to);
            endTime_ = to;
            // Keeps the earlier slice at index 0, which the next recycling relies on.
            std::swap(arrTiles_[0], arrTiles_[1]);
        }
    } else if (t - h < startTime_ && startTime_ > 0) {
        // Moving back before the covered span rebuilds both tiles. A span starting at 0 is left
        // alone, since near the start the window reaches before the track anyway.
        updateTiles();
    }
    for (auto& tile : arrTiles_) tile->animate(t);
}

// --- Tile thread ---------------------------------------------------------------------------------------

void BeatsView::queueTileForImage(const BeatsTilePtr& tile) {
    {
        std::lock_guard<std::mutex> l(tileRegenLock_);
        // A tile may be queued twice; createImage reads the slice when it runs, so even the
        // earlier entry cuts the latest one.
        tileRegenQueue_.push_back(tile);
    }
    tileRegenCondition_.notify_one();
}

void BeatsView::tileThreadProc() {
    platform::setCurrentThreadName("beats-tiles");
    for (;;) {
        BeatsTilePtr tile;
        {
            std::unique_lock<std::mutex> l(tileRegenLock_);
            tileRegenCondition_.wait(l, [this] { return stopTileThread_ || !tileRegenQueue_.empty(); });
            // Stopping takes precedence over tiles still waiting.
            if (stopTileThread_) return;
            tile = std::move(tileRegenQueue_.front());
            tileRegenQueue_.pop_front();
            // Set under the same lock as the removal, so a waiter never sees an empty queue while
            // the removed tile is still uncut.
            tileThreadBusy_ = true;
        }
        // Cut outside the queue's lock, so queuing never waits for a cut.
        tile->createImage();
        {
            std::lock_guard<std::mutex> l(tileRegenLock_);
            tileThreadBusy_ = false;
        }
        tilesIdle_.notify_all();
    }
}

// Returns once the queue is empty and no cut is running, or when the thread is told to stop.
// Placing the tiles may still be pending on the main thread.
void BeatsView::waitUntilTilesMade() {
    std::unique_lock<std::mutex> l(tileRegenLock_);
    tilesIdle_.wait(l, [this] { return stopTileThread_ || (tileRegenQueue_.empty() && !tileThreadBusy_); });
}

// Drops waiting tiles but waits for a cut in progress. Calling it again, or before a thread was
// started, is harmless because of the joinable check; the tile thread itself must not call it, as
// it would join itself.
void BeatsView::stopTileThread() {
    {
        std::lock_guard<std::mutex> l(tileRegenLock_);
        stopTileThread_ = true;
        tileRegenQueue_.clear();
    }
    tileRegenCondition_.notify_all();
    tilesIdle_.notify_all();
    if (tileRegenThread_.joinable()) tileRegenThread_.join();
}

// --- Touches -------------------------------------------------------------------------------------------

void BeatsView::post(const char* name, platform::Value userInfo) {
    // Without a channel or a mixer the message is dropped. The view is sent as a shared pointer,
    // so it must be owned by one.
    MixerChannelContainer* mixer = channel_ ? channel_->mixerInfo() : nullptr;
    if (!mixer) return;
    mixer->sendNotificationOnMixerThread(platform::Notification{name, shared_from_this(), std::move(userInfo)});
}

void BeatsView::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    if (auto* t = touches.anyObject()) lastTouchBeganPoint_ = t->locationInView(this);
}

void BeatsView::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    auto* t = touches.anyObject();
    if (!t || !channel_ || !(frameWidth_ > 0)) return;
    double previous = t->previousLocationInView(this).x, current = t->locationInView(this).x;
    // Dragging left gives a positive time. With a half width of 16 s and a width of 320, each
    // pixel counts 4 * 16 / 320 = 0.2 s, twice the 0.1 s it covers on the strip, so 10 pixels to
    // the left ask for +2 s.
    double seconds = 4.0 * displayTimeHalfWidth_ * (previous - current) / frameWidth_;
    if (seconds == 0.0 || !std::isfinite(seconds)) return;
    post("beatsViewNudgeBack", platform::Value(platform::Value::Dict{{"channel", platform::Value(channel_->number())},
                                                                    {"value", platform::Value(double(float(seconds)))},
                                                                    {"displayOnly", platform::Value(channel_->isPlaying())}}));
}

void BeatsView::touchesEnded(const platform::TouchSet& touches, platform::Event* event) {
    touchesCancelled(touches, event);
    lastTouchBeganPoint_ = {0, 0};
}

// Ends a drag with a seek to the displayed position; a tap without movement sends it too.
void BeatsView::touchesCancelled(const platform::TouchSet&, platform::Event*) {
    MixerChannelContainer* mixer = channel_ ? channel_->mixerInfo() : nullptr;
    if (!mixer) return;
    // The drag's nudges wait on the mixer's work thread: the display position they lead to is read
    // there, after them, so the seek goes to where the strip was dragged.
    mixer->performOnMixerThread([self = shared_from_this(), channel = channel_, mixer] {
        mixer->sendNotificationOnMixerThread(platform::Notification{
            "thumbPositionChanged", self,
            platform::Value(platform::Value::Dict{{"value", platform::Value(channel->playbackDisplayPosition())},
                                                  {"channel", platform::Value(channel->number())},
                                                  {"displayOnly", platform::Value(false)},
                                                  {"onBeat", platform::Value(false)}})});
    });
}
