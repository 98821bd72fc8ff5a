/*
 * Shows a channel's volume as a thumb and its loudness as LEDs, both on a decibel scale. Setup
 * loads the images, lets the subclass place everything and builds the layers, whose contents come
 * through one shared delegate. Touches do not move the thumb: they post the wanted volume, and the
 * thumb follows when the channel's "volumeChanged" arrives. update() refreshes the LEDs and must
 * be called again for them to follow the sound.
 */
#include "Mixer/VolumeBarBase.h"

#include <cmath>
#include <limits>

#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

bool VolumeBarSublayerDelegate::displayLayer(platform::Layer& layer) {
    if (!container_) return false;
    container_->displaySubLayer(layer);
    return true;
}

VolumeBarBase::~VolumeBarBase() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
    // The layers hold a raw pointer to a delegate this object owns, and a layer kept elsewhere
    // could outlive it.
    for (auto* l : {bcgLayer_.get(), frameLayer_.get(), thumbLayer_.get()})
        if (l) l->setDelegate(nullptr);
    for (auto& s : _aSegments) s.layer->setDelegate(nullptr);
}

const std::vector<platform::ImagePtr>& VolumeBarBase::ledImages() {
    // Loaded once: three red (loudest), four yellow, four green.
    static const std::vector<platform::ImagePtr> leds = [] {
        std::vector<platform::ImagePtr> v;
        auto red = platform::Image::imageNamed("red_led.png");
        auto yellow = platform::Image::imageNamed("yellow_led.png");
        auto green = platform::Image::imageNamed("green_led.png");
        for (unsigned i = 0; i < kLEDCount; ++i) v.push_back(i < 3 ? red : i < 7 ? yellow : green);
        return v;
    }();
    return leds;
}

// Volume 1 maps to position 1 and a volume kRangeDB below it to 0. Zero gives minus infinity and a
// negative volume gives NaN, and both become 0. Volumes above 1 give positions above 1, as there
// is no upper clamp.
double VolumeBarBase::thumbPositionForVolume(double v) {
    double p = 20.0 * std::log10(v) / kRangeDB + 1.0;
    return std::isnan(p) || p < 0 ? 0.0 : p;
}

double VolumeBarBase::dbForThumbPosition(double p) { return (p - 1.0) * kRangeDB; }

double VolumeBarBase::volumeValForThumbPosition(double p) {
    // The bottom must be real silence; the formula alone would leave a volume of -kRangeDB there.
    if (p <= double(std::numeric_limits<float>::epsilon())) return 0.0;
    return std::pow(10.0, dbForThumbPosition(p) / 20.0);
}

// LED 0 has the highest threshold. For example, a range of 55 dB over 11 segments gives -5 dB for
// LED 0 and -55 dB for LED 10.
double VolumeBarBase::thresholdDBForLED(unsigned i) const {
    return (i + 1) * (-kRangeDB / double(_cSegments));
}

// Takes effect once. It calls the virtual setupGeometryWithLEDs, so it must not run from this
// class's constructor, and the bounds must be final because the scale is taken from them here.
void VolumeBarBase::setupImagesAndLayers() {
    if (setUp_) return;
    setUp_ = true;
    bcgImage = platform::Image::imageNamed("volume_meter1_bcg.png");
    thumbImage = platform::Image::imageNamed("volume_thumb.png");
    if (usesShadow()) shadowImage = platform::Image::imageNamed("shadow.png");
    platform::Size b = bounds().size;
    if (bcgImage && bcgImage->size().width > 0 && bcgImage->size().height > 0)
        sizeRatio_ = {b.width / bcgImage->size().width, b.height / bcgImage->size().height};
    sublayerDelegate_ = std::make_unique<VolumeBarSublayerDelegate>(this);
    bcgLayer_ = platform::Layer::layer();
    bcgLayer_->setDelegate(sublayerDelegate_.get());
    layer().addSublayer(bcgLayer_);
    // Needs the images, the size ratio and the delegate from above, and yields the shadowRect_
    // used below. Segments added here end up under the thumb, which is added later.
    setupGeometryWithLEDs(ledImages());
    bcgLayer_->setFrame(bounds());
    if (shadowImage) {
        frameLayer_ = platform::Layer::layer();
        frameLayer_->setFrame(shadowRect_);
        frameLayer_->setDelegate(sublayerDelegate_.get());
        // The LED layers already exist, so the shadow goes directly above the background to stay
        // beneath them.
        layer().insertSublayerAbove(frameLayer_, bcgLayer_.get());
    }
    thumbLayer_ = platform::Layer::layer();
    platform::Size ts = scaledSize(thumbImage);
    // Only the size is set here; the thumb gets its place when a channel is attached.
    thumbLayer_->setBounds({0, 0, ts.width, ts.height});
    thumbLayer_->setOpacity(kIdleThumbOpacity);
    thumbLayer_->setDelegate(sublayerDelegate_.get());
    layer().addSublayer(thumbLayer_);
    setOpaque(false);
    setClipsToBounds(false);
    setBackgroundColor(platform::Color::clear());
    setClearsContextBeforeDrawing(false);
    setUserInteractionEnabled(true);
}

platform::Size VolumeBarBase::scaledSize(const platform::ImagePtr& image) const {
    platform::Size s = image ? image->size() : platform::Size{};
    return {s.width * sizeRatio_.width, s.height * sizeRatio_.height};
}

// With both images present the shadow is centred at its scaled size and the inset argument is
// ignored: heights of 200 and 180 at ratio 1.5 inset it by 15 points. The argument serves bars
// that lack either image.
void VolumeBarBase::placeShadow(platform::Size inset) {
    platform::Size b = bounds().size, r = sizeRatio_;
    platform::Rect bg{0, 0, b.width, b.height};
    if (shadowImage && bcgImage) {
        platform::Size bs = bcgImage->size(), ss = shadowImage->size();
        shadowRect_ = platform::rectInset(bg, (bs.width - ss.width) * r.width / 2, (bs.height - ss.height) * r.height / 2);
    } else {
        shadowRect_ = platform::rectInset(bg, inset.width, inset.height);
    }
}

void VolumeBarBase::clearSegments() {
    for (auto& s : _aSegments) {
        s.layer->setDelegate(nullptr);
        s.layer->removeFromSuperlayer();
    }
    _aSegments.clear();
    // The map is keyed by raw layer pointers and holds indexes into _aSegments, so the two must be
    // emptied together.
    segmentMap.clear();
}

void VolumeBarBase::addSegment(const platform::ImagePtr& image, const platform::Rect& frame, double thresholdDB) {
    VolumeBarSegment s;
    s.layer = platform::Layer::layer();
    s.parentLayer = &layer();
    s.image = image;
    s.frame = frame;
    s.thresholdDB = thresholdDB;
    s.layer->setFrame(frame);
    // setLoudness touches a layer only when its lit state flips, so a new segment has to start out
    // dark.
    s.layer->setHidden(true);
    s.layer->setDelegate(sublayerDelegate_.get());
    // LEDs lie over the background and the shadow, under the thumb.
    if (thumbLayer_)
        layer().insertSublayerBelow(s.layer, thumbLayer_.get());
    else
        layer().addSublayer(s.layer);
    // The index is taken before the push, so it is the new segment's own; unlike a pointer it
    // survives growth of the vector.
    segmentMap[s.layer.get()] = _aSegments.size();
    _aSegments.push_back(std::move(s));
}

void VolumeBarBase::displaySubLayer(platform::Layer& l) {
    if (&l == bcgLayer_.get()) {
        l.setContents(bcgImage);
    } else if (&l == frameLayer_.get()) {
        l.setContents(shadowImage);
    } else if (&l == thumbLayer_.get()) {
        l.setContents(thumbImage);
    } else {
        auto it = segmentMap.find(&l);
        if (it != segmentMap.end()) l.setContents(_aSegments[it->second].image);
    }
}

void VolumeBarBase::attachChannel(AudioChannelInfo* channel) {
    auto& nc = platform::NotificationCenter::defaultCenter();
    // The old channel's observer goes first, so passing null detaches the bar, leaving the thumb
    // and LEDs as they were.
    nc.removeObserver(this, "volumeChanged");
    channel_ = channel;
    if (!channel_) return;
    thumbPosition_ = float(thumbPositionForVolume(channel_->audioChannelVolume()));
    // No real level is negative, so the update below cannot be skipped as unchanged.
    loudness_ = -1.0;
    update();
    onChannelVolumeChanged();
    auto* object = dynamic_cast<platform::Object*>(channel_);
    // Capturing this is valid because the destructor removes the observer.
    nc.addObserver(this, "volumeChanged", object, [this](const platform::Notification&) { onChannelVolumeChanged(); });
}

void VolumeBarBase::update() {
    if (!channel_) return;
    thumbPosition_ = float(thumbPositionForVolume(channel_->audioChannelVolume()));
    // The LEDs show loudness after the volume: loudness 0.5 at volume 0.5 gives 0.25, about -12
    // dB.
    setLoudness(channel_->getCurrentLoudness() * volumeValForThumbPosition(thumbPosition_));
}

void VolumeBarBase::setLoudness(double level) {
    if (level == loudness_) return;
    loudness_ = level;
    // Silence becomes minus infinity, which is below every threshold and turns all LEDs off.
    double db = level > 0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
    for (auto& s : _aSegments) {
        bool lit = db > s.thresholdDB;
        if (lit == s.lit) continue;
        s.lit = lit;
        s.layer->setHidden(!lit);
    }
}

void VolumeBarBase::onChannelVolumeChanged() {
    if (!channel_ || !thumbLayer_) return;
    thumbPosition_ = float(thumbPositionForVolume(channel_->audioChannelVolume()));
    thumbLayer_->setPosition(thumbLayerPosition());
}

void VolumeBarBase::setVolume(double volume) {
    if (!channel_) return;
    platform::Value info = platform::Value::dict();
    info.set("channel", platform::Value(channel_->audioChannelNumber()));
    info.set("value", platform::Value(volume));
    Utils::sendNotification("volumeControlThumbMoved", shared_from_this(), info);
}

void VolumeBarBase::setThumbOpacity(double opacity) {
    if (!thumbLayer_) return;
    platform::BasicAnimation a;
    a.keyPath = "opacity";
    // Starting from the opacity on screen keeps a fade that interrupts another from jumping.
    a.from = thumbLayer_->presentationOpacity();
    a.to = opacity;
    a.durationSec = 1.0;
    // The layer's own value is set to the target, so the thumb stays there once the animation
    // ends.
    thumbLayer_->setOpacity(opacity);
    thumbLayer_->addAnimation(a, "opacity");
}

void VolumeBarBase::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    setThumbOpacity(1.0);
    // Drops the single tap still waiting, so it cannot override the full volume that the double
    // tap sets.
    if (t->tapCount() > 1) platform::RunLoop::main().cancelPerforms(this);
}

void VolumeBarBase::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    setVolume(volumeValForThumbPosition(positionForPoint(t->locationInView(this))));
}

void VolumeBarBase::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    if (t->tapCount() >= 2) {
        setVolume(1.0);
    } else {
        // The volume is worked out now, from where the finger lifted, and only sending it waits
        // for a possible second tap.
        double volume = volumeValForThumbPosition(positionForPoint(t->locationInView(this)));
        std::weak_ptr<platform::Object> weak = weak_from_this();
        platform::RunLoop::main().performAfter(kTapDelaySec, this, [weak, this, volume] {
            if (weak.lock()) setVolume(volume);
        });
    }
    setThumbOpacity(kIdleThumbOpacity);
}

void VolumeBarBase::touchesCancelled(const platform::TouchSet&, platform::Event*) { setThumbOpacity(kIdleThumbOpacity); }
