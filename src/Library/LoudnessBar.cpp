/*
 * Draws a deck's track overview on five stacked layers and turns touches on it into seek requests.
 * initWithChannel has to run first, since it builds the layers and registers the observers. After
 * that, a track change goes through resetView, which takes the stored image or, without one,
 * starts listening for analysis progress. Each progress notice becomes a job for the bar's worker
 * thread, and the finished picture returns to the main thread, where acceptInProgressImage decides
 * whether it still fits. The image pointer is shared under bcgLock_, the waiting job under
 * workerLock_. All horizontal placement uses track positions from 0 to 1, scaled to
 * loudnessImageRect_.
 */
#include "Library/LoudnessBar.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioUtils/Loop.h"
#include "Library/MediaItem.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "Support/ViewLayerAdditions.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Layout.h"

namespace {
// One edition's look: image insets and sizes in points, colour parts from 0 to 1.
struct EditionRow {
    int32_t editionId;
    float insetX, insetY;
    float iPadWidth, iPadHeight;
    float iPhoneWidth, iPhoneHeight;
    float red, green, blue, alpha;
};

// Row 0 serves every edition without a row of its own.
constexpr EditionRow kRows[] = {
    {-1, 10.0f, 6.0f, 475.0f, 54.0f, 365.0f, 57.0f, 0.0f, 0.45098039f, 1.0f, 1.0f},
    {16, 0.0f, 0.0f, 458.0f, 40.0f, 365.0f, 57.0f, 0.60784316f, 0.81960785f, 1.0f, 1.0f},
};

// A linear search by brand with row 0 as fallback: brand 16 gets the second row, while a brand
// such as 5 matches nothing and gets the first. The reference points into a constant table, so it
// stays valid.
const EditionRow& row() {
    int brand = UserData::getProductBrandID();
    for (const auto& r : kRows)
        if (r.editionId == brand) return r;
    return kRows[0];
}

// A loop must be longer than this share of the track to get a frame, which keeps empty and
// reversed loops from being stroked.
constexpr double kPositionEpsilon = 1.1920928955078125e-07;
// Codes in the "value" entry of "notifyOfUpdate" that the bar reacts to: 6 moves the cue mark, 1
// to 3 lay out the loop again.
constexpr int kLoopCreated = 1, kLoopChanged = 2, kLoopRemoved = 3, kUserCuePointSet = 6;
}  // namespace

platform::Size LoudnessBar::loudnessImageSizeForPlatform() {
    const auto& r = row();
    if (Utils::isiPad()) return {r.iPadWidth, r.iPadHeight};
    return {r.iPhoneWidth, r.iPhoneHeight};
}

// Width and height are maximised separately, so the result may belong to no single row: the
// present table gives 475 from an iPad width and 57 from an iPhone height. A buffer of this size
// holds any edition's image.
platform::Size LoudnessBar::largestLoudnessImageSize() {
    platform::Size largest{0, 0};
    for (const auto& r : kRows) {
        largest.width = std::max<double>({largest.width, r.iPadWidth, r.iPhoneWidth});
        largest.height = std::max<double>({largest.height, r.iPadHeight, r.iPhoneHeight});
    }
    return largest;
}

platform::Color LoudnessBar::loudnessImageColorForPlatform() {
    const auto& r = row();
    return {r.red, r.green, r.blue, r.alpha};
}

platform::Point LoudnessBar::loudnessImageInsetForPlatform() {
    const auto& r = row();
    return {r.insetX, r.insetY};
}

// Returns false when there is no bar to ask. The bar pointer is not owned, so ~LoudnessBar must
// clear the layers' delegate before this object goes.
bool LoudnessBarLayerDelegate::drawLayer(platform::Layer& layer, platform::Context& context) {
    if (!container_) return false;
    container_->drawSubLayer(layer, context);
    return true;
}

// --- Set-up ------------------------------------------------------------------------------------------

LoudnessBar::LoudnessBar() = default;

LoudnessBar::LoudnessBar(const platform::Rect& frame, std::shared_ptr<MixerChannelInfo> channel, bool useImages)
    : platform::View(frame) {
    initWithChannel(std::move(channel), useImages);
}

LoudnessBar::~LoudnessBar() {
    // The order matters. Observers go first so that no new work comes in, then the relay is
    // detached so that blocks already sent to the main thread no longer reach this bar.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    relay_->detach();
    {
        // The flag is set under the lock the worker waits with, otherwise the worker could test
        // it, miss the change and sleep through the wake-up.
        std::lock_guard<std::mutex> l(workerLock_);
        workerStop_ = true;
        pending_.reset();
    }
    workerWake_.notify_all();
    // The worker uses this bar's mutex, condition and job slot, so it must end before the members
    // are destroyed. A drawing in progress is finished first, and the destructor waits for it. A
    // bar that never had a job has no thread to join.
    if (worker_.joinable()) worker_.join();
    // The pointers are null in a bar that was never set up. Layers are shared and may outlive the
    // bar, so each loses its delegate here.
    for (auto* l : {thumbLayer_.get(), bcgLayer_.get(), loopLayer_.get(), cueLayer_.get(), frameLayer_.get()}) {
        if (!l) continue;
        l->setDelegate(nullptr);
        l->removeFromSuperlayer();
    }
}

void LoudnessBar::registerClass() {
    platform::ClassRegistry::shared().registerClass<LoudnessBar>("LoudnessBar");
}

// Can be called again for another deck: old observers and layers are removed before new ones are
// made. The image rectangle and the margin come first, because the scrollable width and all later
// placement depend on them.
void LoudnessBar::initWithChannel(std::shared_ptr<MixerChannelInfo> channel, bool useImages) {
    platform::Rect f = frame();
    setOpaque(true);
    setClipsToBounds(true);
    setClearsContextBeforeDrawing(false);
    setUserInteractionEnabled(true);
    setBackgroundColor(platform::Color::clear());
    setLoudnessImageRectForFrame(f, useImages);
    setThumbMargin();
    scrollableArea_ = float(f.width() - 2.0 * thumbMargin_);

    channel_ = std::move(channel);
    channelNumber_ = channel_ ? channel_->number() : 0;
    auto& nc = platform::NotificationCenter::defaultCenter();
    // Drops every earlier registration, including the one for analysis progress, which is why
    // observingProgress_ is cleared with it.
    nc.removeObserver(this);
    observingProgress_ = false;
    if (const auto* deck = dynamic_cast<const platform::Object*>(channel_.get()))
        nc.addObserver(this, "trackLoaded", deck, [this](const platform::Notification&) { resetView(); });
    // This handler captures the relay instead of the bar, because it runs on the mixer's thread
    // and may overlap the bar's destruction. A missing number becomes -1.
    nc.addObserver(this, "notifyOfUpdate", nullptr, [relay = relay_](const platform::Notification& n) {
        const platform::Value* c = n.info("channel");
        const platform::Value* v = n.info("value");
        if (c && v) relay->with([&](LoudnessBar& bar) { bar.onChannelUpdated(int(c->intOr(-1)), int(v->intOr(-1))); });
    });
    nc.addObserver(this, "loudnessImageCreated", nullptr, [this](const platform::Notification& n) {
        // Only the stored image of the track on this deck matters.
        auto deckItem = channel_ ? channel_->mediaItem() : nullptr;
        const platform::Value* item = n.info("item");
        auto created = item ? std::dynamic_pointer_cast<MediaItem>(item->asObject()) : nullptr;
        if (!created) created = std::dynamic_pointer_cast<MediaItem>(n.object);
        if (deckItem && created && created.get() == deckItem.get()) resetView();
    });

    sublayerDelegate_ = std::make_unique<LoudnessBarLayerDelegate>(this);
    // The order of this list is the stacking order: background lowest, then cue mark, loop, thumb,
    // and the frame on top.
    for (auto* slot : {&bcgLayer_, &cueLayer_, &loopLayer_, &thumbLayer_, &frameLayer_}) {
        if (*slot) (*slot)->removeFromSuperlayer();
        *slot = platform::Layer::layer();
        layer().addSublayer(*slot);
        (*slot)->setDelegate(sublayerDelegate_.get());
        QZRAdditions::disableActions(**slot, {"contents", "transform", "bounds", "hidden", "position"});
    }
    if (useImages) setImages();
    platform::Rect b = bounds();
    bcgLayer_->setFrame(b);
    frameLayer_->setFrame(b);
    // Needed here even after setImages, since without images nothing else has given the new thumb
    // layer its size.
    updateThumbBounds();
    updatePlaybackPosition();
    for (auto* l : {thumbLayer_.get(), bcgLayer_.get(), loopLayer_.get(), cueLayer_.get(), frameLayer_.get()})
        l->setNeedsDisplay();
}

void LoudnessBar::setImages() {
    bcgImage_ = platform::Image::imageNamed("loudness_bcg.png");
    frameImage_ = platform::Image::imageNamed("loudness_frame.png");
    setThumbImage(platform::Image::imageNamed("loudness_thumb.png"));
}

// A null image is allowed: the thumb then takes its size from the frame and is drawn by
// drawThumbInContext.
void LoudnessBar::setThumbImage(platform::ImagePtr image) {
    thumbImage_ = std::move(image);
    updateThumbBounds();
}

// The inset is taken off both sides. With the first row, a frame of 495 by 66 gives an image area
// of 475 by 54 at (10, 6), exactly that row's iPad size. Without images the whole frame is used.
void LoudnessBar::setLoudnessImageRectForFrame(const platform::Rect& f, bool useImages) {
    if (useImages) {
        platform::Point inset = loudnessImageInsetForPlatform();
        loudnessImageRect_ = {inset.x, inset.y, f.width() - 2 * inset.x, f.height() - 2 * inset.y};
    } else {
        loudnessImageRect_ = {0, 0, f.width(), f.height()};
    }
}

// --- Geometry ------------------------------------------------------------------------------------------

float LoudnessBar::xForPosition(double position) const { return float(loudnessImageRect_.width() * position); }

// Turns two track positions into a rectangle in bar coordinates. With an image 400 points wide,
// 0.25 and 0.5 give a rectangle that starts 100 points into the image and is 100 wide. The caller
// must pass a <= b, or the width is negative.
platform::Rect LoudnessBar::highRectFromPosition(double a, double b) const {
    double xa = xForPosition(a), xb = xForPosition(b);
    return {loudnessImageRect_.x() + xa, loudnessImageRect_.y(), xb - xa, loudnessImageRect_.height() - 4.0};
}

platform::Rect LoudnessBar::highRectFromPositionWithWidth(double a, double width) const {
    return {loudnessImageRect_.x() + xForPosition(a), loudnessImageRect_.y(), width, loudnessImageRect_.height() - 4.0};
}

// Without a thumb image, a bar 400 points wide gets a thumb 20 points wide and as high as the bar.
platform::Size LoudnessBar::getThumbSize() const {
    if (thumbImage_) return thumbImage_->size();
    return {frame().width() / 20.0, frame().height()};
}

// Rounded down to whole points: an image at x 10 and 475 wide, half played, gives 247 rather than
// 247.5. Without a channel the thumb rests at the start.
platform::Point LoudnessBar::getThumbPosition() const {
    double p = channel_ ? channel_->playbackDisplayPosition() : 0.0;
    return {std::floor(loudnessImageRect_.x() + xForPosition(p)), std::floor(loudnessImageRect_.midY())};
}

// setThumbImage may run before the layers exist, hence the early return; initWithChannel repeats
// the call once they do.
void LoudnessBar::updateThumbBounds() {
    if (!thumbLayer_) return;
    platform::Size s = getThumbSize();
    thumbLayer_->setBounds({0, 0, s.width, s.height});
    thumbLayer_->setContents(thumbImage_);
}

void LoudnessBar::updatePlaybackPosition() {
    if (thumbLayer_) thumbLayer_->setPosition(getThumbPosition());
}

void LoudnessBar::flipView(bool flip) {
    setTransform(flip ? platform::AffineTransform::makeScale(1.0, -1.0) : platform::AffineTransform());
}

// --- Touches -----------------------------------------------------------------------------------------

void LoudnessBar::touchesBegan(const platform::TouchSet&, platform::Event*) {}

// Moves and the final release both seek, while the first contact does nothing, so a plain tap
// takes effect when the finger lifts.
void LoudnessBar::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    if (auto* t = touches.anyObject()) updatePosition(float(t->locationInView(this).x));
}

void LoudnessBar::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    if (auto* t = touches.anyObject()) updatePosition(float(t->locationInView(this).x));
}

// Sends a request and moves nothing itself; the thumb follows when updatePlaybackPosition next
// reads the channel. The point is clamped first, so with no margin and 400 points of width, x =
// 100 gives 0.25 and x = -20 gives 0.
void LoudnessBar::updatePosition(float x) {
    if (!(scrollableArea_ > 0)) return;  // a bar without width has no positions
    x = std::clamp(x, thumbMargin_, thumbMargin_ + scrollableArea_);
    double value = double(x - thumbMargin_) / double(scrollableArea_);
    platform::Value info = platform::Value::dict();
    info.set("value", value);
    info.set("channel", int64_t(channelNumber_));
    info.set("onBeat", true);
    // shared_from_this needs the bar to be held by a shared_ptr, so this must not be reached from
    // the constructor.
    Utils::sendNotification("thumbPositionChanged", shared_from_this(), info);
}

// --- Track, cue point and loop -------------------------------------------------------------------

void LoudnessBar::stopObservingProgress() {
    // Removal must name the same sender that was registered, which is why progressSource_ is
    // remembered apart from the channel's current track.
    if (observingProgress_)
        platform::NotificationCenter::defaultCenter().removeObserver(this, "AudioAnalysisProgress", progressSource_);
    observingProgress_ = false;
    progressSource_ = nullptr;
}

// Brings everything in line with the track now on the deck, or with none. The old track's progress
// observer goes first, while _currentMediaItem still keeps that track alive and progressSource_
// valid.
void LoudnessBar::resetView() {
    stopObservingProgress();
    auto item = channel_ ? channel_->mediaItem() : nullptr;
    platform::ImagePtr image = item ? item->getLoudnessImage() : nullptr;
    {
        std::lock_guard<std::mutex> l(bcgLock_);
        loudnessImage_ = image;
    }
    finalImage_ = image != nullptr;
    // Below any real progress, so the first picture of a new track is accepted even at progress 0.
    lastProgress_ = -1.0;
    // Progress is followed just for a track without a stored image. When that image is ready,
    // "loudnessImageCreated" leads back here and the observer is dropped.
    if (item && !image) {
        progressSource_ = item.get();
        observingProgress_ = true;
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "AudioAnalysisProgress", item.get(), [this](const platform::Notification& n) { onAnalysisProgress(n); });
    }
    _currentMediaItem = item;
    bcgLayer_->setNeedsDisplay();
    thumbLayer_->setNeedsDisplay();
    updateCuePoint();
    updateLoop();
    updatePlaybackPosition();
}

void LoudnessBar::updateCuePoint() {
    auto item = channel_ ? channel_->mediaItem() : nullptr;
    // A negative position means there is no cue point.
    double cue = item ? item->userCuePointPosition() : -1.0;
    if (cue >= 0) {
        double x = xForPosition(cue);
        // Shifts the 2-point mark left so that it straddles the cue: 100 becomes 98.5. Close to
        // the left edge it stays put, since the shift would push it outside the image.
        if (x > 1.5) x -= 1.5;
        cueLayer_->setFrame({loudnessImageRect_.x() + x, loudnessImageRect_.y(), 2.0, loudnessImageRect_.height()});
    } else {
        cueLayer_->setFrame({0, 0, 0, 0});
    }
    cueLayer_->setNeedsDisplay();
}

// Sizes the loop layer to the loop, and drawSubLayer relies on that origin. Without a loop the
// layer shrinks to nothing.
void LoudnessBar::updateLoop() {
    platform::Rect r{0, 0, 0, 0};
    LoopPtr loop = channel_ ? channel_->existingLoop() : nullptr;
    if (loop) {
        double s = loop->startPos(), e = loop->endPos(), t = loop->tempInPos();
        // A temporary start of 1.0 stands for "none being set". For an old loop from 0.2 to 0.4, a
        // new start at 0.3 gives 0.3 to 0.4, while one at 0.6 gives 0.6 to 0.6, an empty span that
        // is widened below to stay visible.
        if (t != 1.0) {
            // A start being set: the frame begins at it, whichever side of the old loop it lies
            // on (an old loop that ended before it shrinks to a mark at the new start).
            s = t;
            if (e < t) e = t;
        }
        r = highRectFromPosition(s, e);
        if (e == t) r.size.width += 2.0;
    }
    loopLayer_->setFrame(r);
    loopLayer_->setNeedsDisplay();
}

// Filters on the calling thread, so updates for other decks or of other kinds cost the main thread
// nothing.
void LoudnessBar::onChannelUpdated(int channelNumber, int value) {
    if (channelNumber != channelNumber_) return;
    if (value != kUserCuePointSet && value != kLoopCreated && value != kLoopChanged && value != kLoopRemoved) return;
    // Arrives on the mixer's work thread; the layers belong to the main thread, where the relay
    // tells whether the bar is still there.
    platform::performOnMainThread(
        [relay = relay_, value] {
            relay->with([value](LoudnessBar& bar) {
                if (value == kUserCuePointSet)
                    bar.updateCuePoint();
                else
                    bar.updateLoop();
            });
        },
        false);
}

// --- In-progress images ----------------------------------------------------------------------------

bool LoudnessBar::hasLoudnessImage() const {
    std::lock_guard<std::mutex> l(bcgLock_);
    return loudnessImage_ != nullptr;
}

platform::ImagePtr LoudnessBar::loudnessImage() const {
    std::lock_guard<std::mutex> l(bcgLock_);
    return loudnessImage_;
}

// Turns a progress notice into a self-contained job. Everything that depends on the view (size,
// scale, colour) is read here on the main thread, so the worker never touches the view for it.
void LoudnessBar::onAnalysisProgress(const platform::Notification& n) {
    auto deckItem = channel_ ? channel_->mediaItem() : nullptr;
    if (!deckItem || n.object.get() != static_cast<platform::Object*>(deckItem.get())) return;
    if (deckItem->hasLoudnessImage() || finalImage_) return;
    const platform::Value* value = n.info("value");
    const platform::Value* width = n.info("totalWidth");
    const platform::Value* data = n.info("data");
    const platform::Data* bytes = data ? data->asData() : nullptr;
    if (!value || !width || !bytes) return;
    // Whole floats only: 10 bytes give 2 columns and the last 2 bytes are dropped. The copy lets
    // the job outlive the notification, and memcpy makes no demand on the alignment of the bytes.
    auto columns = std::make_shared<std::vector<float>>(bytes->size() / sizeof(float));
    if (!columns->empty()) std::memcpy(columns->data(), bytes->data(), columns->size() * sizeof(float));
    ProgressJob job;
    job.item = deckItem;
    job.columns = std::move(columns);
    job.totalWidth = uint32_t(std::max<int64_t>(0, width->intOr(0)));
    job.progress = value->realOr(0.0);
    job.size = loudnessImageRect_.size;
    double scale = layer().contentsScale();
    job.scale = float(scale > 0 ? scale : 1.0);
    job.color = loudnessImageColorForPlatform();
    {
        std::lock_guard<std::mutex> l(workerLock_);
        // Overwrites a job still waiting: if 0.35 and then 0.40 arrive while 0.30 is being drawn,
        // 0.35 is never drawn.
        pending_ = std::move(job);
    }
    workerWake_.notify_one();
    // The thread starts with the first job, so a bar that only shows stored images has none. The
    // earlier notify is not lost on a new thread, because the worker checks pending_ before it
    // sleeps.
    startProgressWorker();
}

void LoudnessBar::startProgressWorker() {
    if (worker_.joinable()) return;
    worker_ = std::thread([this] { progressWorkerProc(); });
}

void LoudnessBar::progressWorkerProc() {
    platform::setCurrentThreadName("loudness-progress");
    for (;;) {
        ProgressJob job;
        {
            std::unique_lock<std::mutex> l(workerLock_);
            // The condition also covers false wake-ups and a job stored before the wait began.
            // Stopping takes priority over a waiting job.
            workerWake_.wait(l, [this] { return workerStop_ || pending_.has_value(); });
            if (workerStop_) return;
            job = std::move(*pending_);
            pending_.reset();
        }
        // Drawn without the lock, so the main thread can store a newer job meanwhile.
        auto image = MediaItem::generateInProgressLoudnessImageForData(*job.columns, job.totalWidth, job.progress, job.size,
                                                                       job.scale, job.color, 1.0);
        if (!image) continue;
        platform::performOnMainThread(
            [relay = relay_, image, item = job.item, progress = job.progress] {
                // The job's track and progress travel with the picture, because the deck may hold
                // another track by the time this runs.
                relay->with([&](LoudnessBar& bar) { bar.acceptInProgressImage(image, item, progress); });
            },
            false);
    }
}

// The last check before a worker's picture is shown; false leaves the bar unchanged.
bool LoudnessBar::acceptInProgressImage(platform::ImagePtr image, const std::shared_ptr<MediaItem>& item, double progress) {
    auto deckItem = channel_ ? channel_->mediaItem() : nullptr;
    // Both comparisons count: the channel may already hold a new track before resetView has run
    // for it.
    if (!image || !item || item != deckItem || item != _currentMediaItem) return false;
    if (finalImage_ || item->hasLoudnessImage()) return false;
    // Progress must strictly rise, so an equal value is refused, and so is a NaN, which fails
    // every comparison.
    if (!(progress > lastProgress_)) return false;
    lastProgress_ = progress;
    setLoudnessImage(std::move(image));
    return true;
}

void LoudnessBar::setLoudnessImage(platform::ImagePtr image) {
    {
        std::lock_guard<std::mutex> l(bcgLock_);
        if (image == loudnessImage_) return;
        loudnessImage_ = std::move(image);
    }
    // The lock is released by now; drawing the background layer takes the same lock.
    bcgLayer_->setNeedsDisplay();
    thumbLayer_->setNeedsDisplay();
}

// --- Drawing -----------------------------------------------------------------------------------------

void LoudnessBar::drawSubLayer(platform::Layer& l, platform::Context& c) {
    const platform::Rect img = loudnessImageRect_;
    if (&l == bcgLayer_.get()) {
        // Held for the whole background drawing so that the image cannot be swapped midway. The
        // mutex is not recursive, so this branch reads loudnessImage_ directly: hasLoudnessImage
        // would lock it again.
        std::lock_guard<std::mutex> lock(bcgLock_);
        if (bcgImage_) c.drawImage(l.bounds(), bcgImage_);
        if (!loudnessImage_) return;
        c.drawImage(img, loudnessImage_);
        auto item = channel_ ? channel_->mediaItem() : nullptr;
        if (!item || !UserData::userData()->getAutoMixOn()) return;
        double total = channel_->ot_totalDuration();
        // Guards the division in mark and also refuses a NaN duration.
        if (!(total > 0)) return;
        double markHeight = thumbImage_ ? thumbImage_->size().height : img.height();
        // Times are in seconds and become a share of the track: 30 of 240 seconds is 0.125, or 50
        // points in a 400-point image, drawn from 48.5 after the shift.
        auto mark = [&](double seconds, const platform::Color& colour) {
            double x = xForPosition(seconds / total);
            if (x > 1.5) x -= 1.5;
            c.setFillColor(colour);
            c.fillRect({img.x() + x, img.y(), 2.0, markHeight});
        };
        // A mix-in at 0 and a mix-out at the very end get no mark, as they coincide with the
        // track's own limits.
        if (auto in = item->inCuePoint(); in && *in > 0) mark(*in, mixInPointColor_);
        if (auto out = item->outCuePoint(); out && *out > 0 && *out < total) mark(*out, mixOutPointColor_);
        return;
    }
    if (&l == frameLayer_.get()) {
        if (frameImage_) c.drawImageAt({0, 0}, frameImage_);
        return;
    }
    if (&l == thumbLayer_.get()) {
        if (!channel_ || !channel_->mediaItem()) return;
        if (thumbImage_)
            c.drawImageAt({0, 0}, thumbImage_);
        else
            drawThumbInContext(c, l.bounds());
        return;
    }
    // Cue mark and loop stay blank until there is a loudness image, in progress or final, for them
    // to lie on.
    if (!hasLoudnessImage()) return;
    if (&l == loopLayer_.get()) {
        LoopPtr loop = channel_ ? channel_->existingLoop() : nullptr;
        if (!loop) return;
        // highRectFromPosition answers in bar coordinates but this layer draws from its own
        // corner, so its origin is subtracted. A loop 100 points wide then starts at 0, and the
        // 1-point inset keeps the stroke within the layer, from 1 to 99.
        platform::Point origin = l.frame().origin;
        // Loop's own validity test lives with the engine, which the library does not link.
        bool valid = loop->tempInPos() == 1.0 && loop->endPos() - loop->startPos() > kPositionEpsilon;
        if (valid) {
            platform::Rect r = highRectFromPosition(loop->startPos(), loop->endPos());
            r = platform::rectInset(platform::rectOffset(r, -origin.x, -origin.y), 1.0, 1.0);
            c.setStrokeColor(loop->on() ? loopOnColor_ : loopOffColor_);
            c.strokeRect(r);
        }
        // While a new start is being set, the full frame is left out and a 2-point mark stands at
        // that start.
        if (loop->tempInPos() != 1.0) {
            platform::Rect r = highRectFromPositionWithWidth(loop->tempInPos(), 2.0);
            c.setFillColor(loopTempInColor_);
            c.fillRect(platform::rectOffset(r, -origin.x, -origin.y));
        }
        return;
    }
    if (&l == cueLayer_.get()) {
        c.setFillColor(cuePointColor_);
        // updateCuePoint has already given this layer the shape of the mark, so filling it is
        // enough.
        c.fillRect(l.bounds());
    }
}

void LoudnessBar::drawThumbInContext(platform::Context& c, const platform::Rect& rect) {
    c.setAlpha(0.5);
    c.setLineWidth(1.0);
    c.setFillColor(platform::Color::whiteColor());
    c.setStrokeColor(platform::Color::blue());
    c.fillRoundedRect(rect, 4.0);
    c.strokeRoundedRect(rect, 4.0);
    c.setAlpha(0.8);
    c.setFillColor(platform::Color::green());
    c.fillRect({rect.midX() - 1.0, rect.y(), 2.0, rect.height()});
}
