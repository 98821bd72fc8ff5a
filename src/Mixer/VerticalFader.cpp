/*
 * Turns touches into a thumb position and sends the matching engine value to the mixer's thread. A
 * touch goes through updatePositionFromTouch to updatePosition, which moves the thumb and posts
 * the value; engine changes come back through refreshPosition, which only moves the thumb.
 * setOption must run before dragging has any effect, since it sets the travel, makes the layers
 * and starts observing.
 */
#include "Mixer/VerticalFader.h"

#include <algorithm>
#include <cmath>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "Support/Utils.h"
#include "Support/ViewLayerAdditions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"

namespace {
// With implicit animations on these keys the thumb would glide after the finger instead of staying
// under it.
const std::vector<std::string> kStillKeys{"contents", "transform", "bounds", "hidden", "position"};
}

VerticalFader::VerticalFader() {
    // A null object is accepted and clears the translator; an object of another type is refused
    // and leaves the current one in place.
    addOutletSetter("translator", [this](const platform::ObjectPtr& o) {
        auto t = std::dynamic_pointer_cast<ChannelControlTranslator>(o);
        if (o && !t) return false;
        setTranslator(t);
        return true;
    });
}

VerticalFader::VerticalFader(const platform::Rect& frame) : VerticalFader() { setFrame(frame); }

VerticalFader::~VerticalFader() {
    // Both registrations are keyed by this pointer, so they have to go before the object does.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::RunLoop::main().cancelPerforms(this);
}

std::shared_ptr<VerticalFader> VerticalFader::create(const platform::Rect& frame,
                                                     std::shared_ptr<ChannelControlTranslator> translator,
                                                     MixerChannelInfo* channel, double) {
    auto fader = std::make_shared<VerticalFader>(frame);
    // Channel and translator must be in place before the images are set, because setOption reads
    // the starting position from them.
    fader->channel = channel;
    fader->translator_ = std::move(translator);
    fader->setiPadImages();
    return fader;
}

void VerticalFader::awakeFromNib() {
    if (Utils::isiPad())
        setiPadImages();
    else
        setiPhoneImages();
}

void VerticalFader::setiPadImages() {
    _FaderOptions o{platform::Image::imageNamed("tempo_fader_bcg1.png"), platform::Image::imageNamed("tempo_fader_knob1.png"),
                    144.0f, 15.0f, 16.0f, 1};
    setOption(&o);
}

void VerticalFader::setiPhoneImages() {
    _FaderOptions o{platform::Image::imageNamed("tempo_bcg"), platform::Image::imageNamed("tempo_thumb"), 75.0f, 14.0f,
                    11.0f, 0};
    setOption(&o);
}

// Can run again to change the look: the layers are made once and reused, while images, geometry
// and position are worked out anew. The frame must already be set.
void VerticalFader::setOption(const _FaderOptions* o) {
    if (!o) return;
    numChannel = channel ? platform::Value(channel->number()) : platform::Value();
    bcgImage_ = o->backgroundImage;
    thumbImage_ = o->thumbImage;
    thumbSize = thumbImage_ ? thumbImage_->size() : platform::Size{};
    thumbMidLine = o->gripLine;
    platform::Size img = bcgImage_ ? bcgImage_->size() : platform::Size{};
    platform::Size f = frame().size;
    // Centres the background at its own size: a 180-point image in a 200-point frame is inset by
    // 10 at top and bottom, and a larger image gets a negative inset and overhangs.
    bgRect = platform::rectInset(bounds(), (f.width - img.width) / 2, (f.height - img.height) / 2);
    // Only the vertical scale matters: the travel and margin are vertical.
    double sy = img.width > 0 && img.height > 0 ? f.height / img.height : 1.0;
    faderThumbVerticalMargin = o->margin;
    scrollableHeight = o->travel;
    if (o->scaleToFrame) {
        // A 200-point frame over a 160-point image gives a scale of 1.25, so a travel of 144
        // becomes 180. The grip line is not scaled because the thumb keeps its image's size.
        faderThumbVerticalMargin = float(faderThumbVerticalMargin * sy);
        scrollableHeight = float(scrollableHeight * sy);
    }
    setOpaque(false);
    setClipsToBounds(false);
    setClearsContextBeforeDrawing(false);
    setUserInteractionEnabled(true);
    setBackgroundColor(platform::Color::clear());
    if (!_bgLayer) {
        _bgLayer = platform::Layer::layer();
        layer().addSublayer(_bgLayer);
        QZRAdditions::disableActions(*_bgLayer, kStillKeys);
    }
    _bgLayer->setContents(bcgImage_);
    _bgLayer->setFrame(bgRect);
    // The position reported now also becomes the default that a double tap returns to; later
    // refreshes move the thumb but leave the default alone.
    position = defaultPosition = translator_ ? translator_->controlPositionForChannel(channel) : 0.5;
    if (!_thumbLayer) {
        _thumbLayer = platform::Layer::layer();
        layer().addSublayer(_thumbLayer);
        QZRAdditions::disableActions(*_thumbLayer, kStillKeys);
    }
    _thumbLayer->setFrame(getThumbRect());
    _thumbLayer->setContents(thumbImage_);
    // The numbers to compare are stored before the handler is registered, so the first
    // notification already finds them.
    noteObserved();
    observeUpdates();
    setEnabled(true);
}

void VerticalFader::observeUpdates() {
    auto& nc = platform::NotificationCenter::defaultCenter();
    // A shared_ptr must own the fader by now; otherwise the weak pointer is empty and the handler
    // would drop every notification.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // Registering again replaces the handler, so a fader configured twice is told once.
    nc.addObserver(this, "notifyOfUpdate", nullptr, [weak](const platform::Notification& n) {
        if (auto me = std::static_pointer_cast<VerticalFader>(weak.lock())) me->onNotifiedOfUpdate(n);
    });
}

// Has to follow each change of deck or translator, or the handler goes on matching the old one. -1
// stands for no deck, or for an event type that is not a number.
void VerticalFader::noteObserved() {
    observedChannel_.store(channel ? channel->number() : -1);
    auto event = translator_ ? translator_->channelEventType().asReal() : std::nullopt;
    observedEvent_.store(event ? int(*event) : -1);
}

void VerticalFader::setTranslator(std::shared_ptr<ChannelControlTranslator> t) {
    translator_ = std::move(t);
    noteObserved();
}

void VerticalFader::onNotifiedOfUpdate(const platform::Notification& n) {
    // Mixer's work thread: compare, then refresh on the main thread.
    const platform::Value* ch = n.info("channel");
    const platform::Value* value = n.info("value");
    if (!ch || !value || observedChannel_.load() < 0) return;
    // asReal() is empty for a value that is not a number, and an empty optional never equals a
    // double, so such notifications are ignored.
    if (ch->asReal() != double(observedChannel_.load()) || value->asReal() != double(observedEvent_.load())) return;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The notification's own value is not used as a position: the main thread asks the translator
    // again, so a late refresh still shows the current state.
    platform::performOnMainThread([weak] {
        if (auto me = std::static_pointer_cast<VerticalFader>(weak.lock())) me->refreshPosition();
    }, false);
}

void VerticalFader::attachToChannel(MixerChannelInfo* c) {
    channel = c;
    numChannel = c ? platform::Value(c->number()) : platform::Value();
    noteObserved();
}

platform::Rect VerticalFader::getThumbRect() const {
    double x = (bounds().size.width - thumbSize.width) / 2;
    double y = std::floor(faderThumbVerticalMargin + scrollableHeight * position - thumbMidLine);
    return {x, y, thumbSize.width, thumbSize.height};
}

platform::Point VerticalFader::getThumbPosition() const { return getThumbRect().center(); }

void VerticalFader::setPosition(double p) {
    p = std::clamp(p, 0.0, 1.0);
    // An unchanged position is skipped, except 0, which places the layer again.
    if (p == position && p != 0.0) return;
    position = p;
    if (_thumbLayer) _thumbLayer->setPosition(getThumbPosition());
}

void VerticalFader::updatePosition(double p) {
    // Small moves wait for a larger one, but the default position and the two ends of the travel
    // always go through: a finger that slides slowly to the end of the fader reaches its end value.
    bool takenAlways = p == defaultPosition || ((p <= 0.0 || p >= 1.0) && std::clamp(p, 0.0, 1.0) != position);
    // From 0.50 a move to 0.54 is dropped and one to 0.56 is taken, while 0.97 to 1.0 passes as an
    // end of the travel. The position stays put on a drop, so slow movement adds up until it
    // exceeds the step.
    if (!takenAlways && std::fabs(p - position) <= kMinStep) return;
    setPosition(p);
    if (!translator_) return;
    platform::Value value = translator_->valueForControlPosition(p);
    platform::Value info = platform::Value::dict();
    info.set("faderValue", value);
    info.set("faderType", translator_->faderType());
    info.set("channel", numChannel);
    platform::Notification n{translator_->notificationName(), shared_from_this(), std::move(info)};
    // Without a Channel that has a mixer the thumb still moves, but nothing is sent.
    auto* deck = dynamic_cast<Channel*>(channel);
    if (deck && deck->mixerInfo())
        deck->mixerInfo()->sendNotificationOnMixerThread(std::move(n));
}

void VerticalFader::updatePositionFromTouch(float y) {
    // No travel means no options were set yet, or a flat frame; the division below needs a
    // positive one.
    if (scrollableHeight <= 0) return;
    double yy = std::clamp(double(y), double(faderThumbVerticalMargin),
                           double(faderThumbVerticalMargin) + scrollableHeight);
    // The default position's detent: a touch on the row of its tick (the grip line of the default
    // position, which may lie between two rows when the travel is odd) takes the default exactly,
    // as a tap on the centre tick of a tempo fader means the track's own speed.
    double defaultY = faderThumbVerticalMargin + scrollableHeight * defaultPosition;
    // With travel 75, margin 14 and default 0.5 the tick lies at 51.5, so touches from 51 to 52
    // take the default.
    if (std::fabs(yy - defaultY) <= kDetentPoints) {
        updatePosition(defaultPosition);
        return;
    }
    updatePosition((yy - faderThumbVerticalMargin) / scrollableHeight);
}

// Uses setPosition rather than updatePosition, so a value that came from the engine is not sent
// back to it.
void VerticalFader::refreshPosition() {
    if (translator_) setPosition(translator_->controlPositionForChannel(channel));
}

void VerticalFader::setEnabled(bool e) {
    enabled = e;
    // Dimmed as a whole, track and thumb together, as a disabled button or slider is: a fader
    // that takes no touches must not look like one that does.
    setAlpha(e ? 1.0 : platform::kDisabledAlpha);
    refreshPosition();
}

void VerticalFader::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    // The second tap cancels the waiting single tap as it begins, before touchesEnded resets the
    // fader; otherwise the delayed tap could move the thumb off the default again.
    if (t && t->tapCount() > 1) platform::RunLoop::main().cancelPerforms(this);
}

void VerticalFader::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!enabled || !t) return;
    updatePositionFromTouch(float(t->locationInView(this).y));
}

void VerticalFader::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!enabled || !t) return;
    if (t->tapCount() <= 1) {
        platform::Point p = t->locationInView(this);
        // The fader may be gone when the delay ends, so the queued tap holds it weakly and carries
        // a copy of the point.
        std::weak_ptr<platform::Object> weak = weak_from_this();
        platform::RunLoop::main().performAfter(kSingleTapDelaySec, this, [weak, p] {
            if (auto me = std::static_pointer_cast<VerticalFader>(weak.lock())) me->handleSingleTap(p);
        });
    } else {
        resetPosition();
    }
}
