/*
 * Draws and turns the platter with three sublayers: a still background and one rotating layer for
 * each look, with currenSpinLayer_ pointing to the one in use. A change of look or track sets the
 * state and marks layers for redrawing; the delegate then calls displaySubLayer, which picks
 * images from that state. Rotation takes another path: updateAngle combines the deck's position
 * with totalRotationsForTrack_, which comes from speed and duration. Both constructors run
 * setupLayers first, because methods such as setChannel and applyLook use the layers without
 * checking for null.
 */
#include "Mixer/TurntableView.h"

#include <cmath>
#include <cstdio>

#include "Library/TurntableLabelImages.h"
#include "Support/ViewLayerAdditions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Layout.h"

bool TurntableSublayerDelegate::displayLayer(platform::Layer& layer) {
    if (container_) container_->displaySubLayer(layer);
    return true;
}

TurntableView::TurntableView() { setupLayers(); }

TurntableView::TurntableView(const platform::Rect& frame, std::shared_ptr<MixerChannelInfo> andChannel)
    : platform::View(frame), channel_(std::move(andChannel)) {
    setupLayers();
}

TurntableView::~TurntableView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The layers may outlive the view inside a layer tree: they must not call back into it.
    for (auto* l : {bgLayer_.get(), spinLayerAnalog_.get(), spinLayerDigital_.get()})
        if (l) l->setDelegate(nullptr);
}

void TurntableView::registerClass() {
    platform::ClassRegistry::shared().registerClass<TurntableView>("TurntableView");
}

// Needs the layers to exist, since it names them after the deck; without a deck the number is 0.
// The revolutions are not worked out again here: that takes onTrackLoaded or setRotationSpeed.
void TurntableView::setChannel(std::shared_ptr<MixerChannelInfo> channel) {
    channel_ = std::move(channel);
    int n = channel_ ? channel_->number() : 0;
    char name[48];
    std::snprintf(name, sizeof name, "Ch %u bg", unsigned(n));
    bgLayer_->setName(name);
    std::snprintf(name, sizeof name, "Ch %u vinyl", unsigned(n));
    spinLayerAnalog_->setName(name);
    std::snprintf(name, sizeof name, "Ch %u CDJ", unsigned(n));
    spinLayerDigital_->setName(name);
}

void TurntableView::setupLayers() {
    totalRotationsForTrack_ = 0;
    showRecord_ = true;
    setBackgroundColor(platform::Color{0, 0, 0, 0});
    sublayerDelegate_ = std::make_unique<TurntableSublayerDelegate>(this);
    bgLayer_ = platform::Layer::layer();
    spinLayerAnalog_ = platform::Layer::layer();
    spinLayerDigital_ = platform::Layer::layer();
    // The background is added first so that the rotating layers lie over it.
    for (auto& l : {bgLayer_, spinLayerAnalog_, spinLayerDigital_}) {
        layer().addSublayer(l);
        l->setFrame(bounds());
        // Without this, each change of angle or image could start an implicit animation and the
        // platter would lag behind the deck.
        QZRAdditions::disableActions(*l, {"contents", "transform", "bounds", "hidden", "position"});
        l->setDelegate(sublayerDelegate_.get());
        l->setNeedsDisplay();
    }
    setChannel(channel_);
    // The vinyl look, set without the "unchanged" shortcut.
    analogView_ = false;
    setAnalogView(true);
    // A null sender accepts the notification from anyone, so the handler itself compares the
    // chosen item with the one on this deck.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "CoverArtSelectorDone", nullptr, [this](const platform::Notification& n) {
            const platform::Value* item = n.info("item");
            auto chosen = item ? std::dynamic_pointer_cast<MediaItem>(item->asObject()) : nullptr;
            // A cover chosen for the track on this deck: draw its labels again.
            if (chosen && mediaItem_ && chosen.get() == mediaItem_.get()) onTrackLoaded(chosen);
        });
}

void TurntableView::setFrame(const platform::Rect& r) {
    platform::View::setFrame(r);
    placeLayers();
}

void TurntableView::setBounds(const platform::Rect& r) {
    platform::View::setBounds(r);
    placeLayers();
}

void TurntableView::placeLayers() {
    // A frame may be set before setupLayers has made the layers.
    if (!bgLayer_) return;
    platform::Rect b = bounds();
    platform::Point centre{b.x() + b.width() / 2, b.y() + b.height() / 2};
    // Only the position is set, never the frame: the rotating layers carry a transform, and a
    // frame is not meaningful for a rotated layer.
    for (auto& l : {bgLayer_, spinLayerAnalog_, spinLayerDigital_}) l->setPosition(centre);
}

void TurntableView::setAnalogView(bool analog) {
    if (analog == analogView_) return;
    analogView_ = analog;
    applyLook();
}

// Switches to the rotating layer of the current look, then sizes, centres, shows and redraws.
// currenSpinLayer_ must be set first, as displaySubLayer ignores the other rotating layer.
void TurntableView::applyLook() {
    currenSpinLayer_ = analogView_ ? spinLayerAnalog_ : spinLayerDigital_;
    platform::ImagePtr bgImage =
        analogView_ ? TurntableLabelImages::mattImage() : TurntableLabelImages::cdjOuterImage();
    platform::Size bgSize = bgImage ? bgImage->size() : bounds().size;
    bgLayer_->setBounds({0, 0, bgSize.width, bgSize.height});
    platform::Size spin = analogView_ ? vinylImageSize() : cdjImageSize();
    // The same sizes are used in onTrackLoaded to ask for the label images, so image and layer
    // match.
    currenSpinLayer_->setBounds({0, 0, spin.width, spin.height});
    placeLayers();
    updateLayerVisibility();
    bgLayer_->setNeedsDisplay();
    currenSpinLayer_->setNeedsDisplay();
}

// At most one rotating layer is visible, and none without a track; what remains is the background.
void TurntableView::updateLayerVisibility() {
    bool loaded = showRecord_ && mediaItem_ != nullptr;
    spinLayerAnalog_->setHidden(!(analogView_ && loaded));
    spinLayerDigital_->setHidden(!(!analogView_ && loaded));
}

void TurntableView::displaySubLayer(platform::Layer& layer) {
    bool loaded = showRecord_ && mediaItem_ != nullptr;
    if (&layer == bgLayer_.get()) {
        platform::ImagePtr image = analogView_ ? (loaded ? TurntableLabelImages::recordImage()
                                                         : TurntableLabelImages::mattImage())
                                               : TurntableLabelImages::cdjOuterImage();
        // A missing image leaves the background as it was.
        if (image) layer.setContents(image);
        return;
    }
    if (&layer != currenSpinLayer_.get()) return;
    if (loaded) {
        // A missing label image leaves the contents as they were.
        if (auto image = analogView_ ? trackImage_ : cdjInnerImage_) layer.setContents(image);
    } else {
        layer.setContents(analogView_ ? TurntableLabelImages::mattImage() : nullptr);
    }
}

// Also runs again for the same item after a new cover is chosen, so the old images are dropped
// before new ones are fetched.
void TurntableView::onTrackLoaded(const MediaItemPtr& item) {
    trackImage_.reset();
    cdjInnerImage_.reset();
    mediaItem_ = item;
    if (item) {
        // Minutes times rpm: 200 seconds at 45 rpm make 150 revolutions. A track loaded at speed 0
        // gets 0 revolutions, and the angle stays 0 until setRotationSpeed works them out.
        totalRotationsForTrack_ = basespeed_ * double(float(item->duration())) / 60.0;
        showRecord_ = true;
        cdjInnerImage_ = item->getCachedTrackImage(MediaItem::kCDJLabel, cdjImageSize());
        trackImage_ = item->getCachedTrackImage(MediaItem::kVinylLabel, vinylImageSize());
    } else {
        showRecord_ = false;
    }
    updateLayerVisibility();
    bgLayer_->setNeedsDisplay();
    currenSpinLayer_->setNeedsDisplay();
}

void TurntableView::update() { updateAngle(); }

bool TurntableView::updateAngle() {
    if (!channel_) return false;
    double x = channel_->getPlaybackPositionPercent() * totalRotationsForTrack_;
    // Only the part of a revolution counts: position 0.25 of 150 revolutions is 37.5, so 180
    // degrees. Rounding down also handles positions before the start: -0.25 revolutions become 270
    // degrees.
    double angle = (x - std::floor(x)) * 360.0;
    if (angle == angle_) return false;
    angle_ = angle;
    float radians = float(angle * M_PI / 180.0);
    currenSpinLayer_->setTransform(platform::AffineTransform::makeRotation(radians));
    return true;
}

// Takes the duration from the deck, whereas onTrackLoaded takes it from the item. Without a deck
// the revolutions become 0.
void TurntableView::setRotationSpeed(float rpm) {
    basespeed_ = rpm;
    totalRotationsForTrack_ = double(rpm) * (channel_ ? channel_->ot_totalDuration() : 0.0) / 60.0;
}

platform::Size TurntableView::vinylImageSize() { return TurntableLabelImages::vinylImageSize(); }
platform::Size TurntableView::vinylLabelSize() { return TurntableLabelImages::vinylLabelSize(); }
platform::Size TurntableView::cdjImageSize() { return TurntableLabelImages::cdjImageSize(); }
void TurntableView::setCDJLabelSize(platform::Size size) { TurntableLabelImages::setCDJLabelSize(size); }
platform::Size TurntableView::maximumLabelSize() { return TurntableLabelImages::maximumLabelSize(); }
float TurntableView::trackImageScale() { return TurntableLabelImages::trackImageScale(); }

platform::ImagePtr TurntableView::createVinylTrackImage(MediaItem& item, platform::Size size) {
    return TurntableLabelImages::createVinylTrackImage(item, size);
}

platform::ImagePtr TurntableView::createCDJTrackImage(MediaItem& item, platform::Size size) {
    return TurntableLabelImages::createCDJTrackImage(item, size);
}
