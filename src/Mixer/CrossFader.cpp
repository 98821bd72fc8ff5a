/*
 * Draws a horizontal fader from two layers, a background and a thumb, and turns drags into
 * positions from 0 to 1. The one-time setup chooses images and margins first, because
 * calculateLayout derives the travel from them and placeThumb needs that travel. A drag moves the
 * thumb and posts the value as a notification. The arrow buttons only post, so the thumb stays put
 * until setPosition is called.
 */
#include "Mixer/CrossFader.h"

#include <algorithm>
#include <cmath>

#include "Support/Utils.h"

namespace {
constexpr double kEndLetterRoomPt = 22;  // points from a track picture's end past its end letter
}  // namespace

CrossFader::CrossFader() {
    thumbLayer_ = platform::Layer::layer();
    bcgLayer_ = platform::Layer::layer();
}

CrossFader::CrossFader(const platform::Rect& frame) : platform::View(frame) {
    thumbLayer_ = platform::Layer::layer();
    bcgLayer_ = platform::Layer::layer();
    thumbVerticalOffset_ = 0;
}

CrossFader::~CrossFader() {
    // The delegates clear themselves from the layers.
    thumbDelegate_.reset();
    bcgDelegate_.reset();
}

void CrossFader::awakeFromNib() { setup(); }

void CrossFader::setImages() { thumbImage_ = platform::Image::imageNamed("fader_knob_landscape"); }

// Half the thumb's width lets the thumb just touch the control's edge at either end of its travel;
// 40 points stand in when there is no picture.
void CrossFader::setMargins() { margin_ = thumbImage_ ? float(thumbImage_->size().width * 0.5) : 40.0f; }

void CrossFader::setup() {
    if (setUp_) return;
    setUp_ = true;
    position_ = 0;
    setOpaque(false);
    setClipsToBounds(true);
    setClearsContextBeforeDrawing(true);
    setUserInteractionEnabled(true);
    setBackgroundColor(platform::Color::clear());
    setImages();
    setMargins();
    notificationName_ = kDefaultNotificationName;
    thumbLayer_->setName(className() + " thumb");
    bcgLayer_->setName(className() + " background");
    // Index 0 puts the background beneath the thumb.
    layer().insertSublayer(bcgLayer_, 0);
    layer().addSublayer(thumbLayer_);
    thumbDelegate_ = std::make_unique<ImageSubLayerDelegate>(thumbImage_, thumbLayer_);
    bcgDelegate_ = std::make_unique<ImageSubLayerDelegate>(backgroundImage_, bcgLayer_);
    thumbLayer_->setNeedsDisplay();
    bcgLayer_->setNeedsDisplay();
    calculateLayout();
    placeThumb();
    if (useButtons()) placeButtons();
    for (auto& v : subviews()) v->setNeedsDisplay();
}

void CrossFader::calculateLayout() {
    platform::Size b = bounds().size;
    // A picture narrower than the control is centred at its own size, with its edges rounded
    // outward to whole points: 201 points in a width of 300 run from floor(49.5) = 49 to
    // ceil(250.5) = 251. Any other case fills the bounds.
    if (backgroundImage_ && backgroundImage_->size().width < b.width) {
        platform::Size s = backgroundImage_->size();
        double x = std::floor((b.width - s.width) / 2), y = std::floor((b.height - s.height) / 2);
        double r = std::ceil((b.width + s.width) / 2), btm = std::ceil((b.height + s.height) / 2);
        bcgLayer_->setFrame({x, y, r - x, btm - y});
    } else {
        bcgLayer_->setFrame({0, 0, b.width, b.height});
    }
    // The track's pictures letter its ends "A" and "B" in their outer points. Without arrow buttons
    // over those letters, the knob's travel ends short of them: a knob at an end leaves its letter
    // in sight.
    if (!useButtons() && backgroundImage_ && thumbImage_) {
        double clear = bcgLayer_->frame().x() + kEndLetterRoomPt + std::ceil(thumbImage_->size().width * 0.5);
        // The margin is only ever raised here, and only if some travel remains between the two
        // ends. With the background at x 0 and a thumb 40 wide, clear is 0 + 22 + 20 = 42, so a
        // margin of 20 becomes 42 if the control is wider than 84.
        if (margin_ < clear && 2 * clear < b.width) margin_ = float(clear);
    }
    faderRect_ = {margin_, 0, b.width - 2 * margin_, b.height};
    scrollableWidth_ = b.width - 2.0 * margin_;
}

platform::Rect CrossFader::getThumbRectForPosition(double p) const {
    platform::Size t = thumbImage_ ? thumbImage_->size() : platform::Size{0, 0};
    // The margin and travel place the thumb's centre; half its width is then taken off to get the
    // left edge. With margin 42, travel 216 and a thumb 40 wide, position 0.5 gives 42 + 108 - 20
    // = 130.
    double x = std::floor(margin_ + p * scrollableWidth_ - std::ceil(t.width * 0.5));
    double y = std::floor(thumbVerticalOffset_ + (frame().size.height - t.height) * 0.5);
    return {x, y, t.width, t.height};
}

void CrossFader::placeThumb() { thumbLayer_->setFrame(getThumbRectForPosition(position_)); }

void CrossFader::setPosition(double p) {
    p = std::clamp(p, 0.0, 1.0);
    // Repeated calls with an unchanged value leave the layer alone.
    if (p == position_) return;
    position_ = p;
    placeThumb();
}

void CrossFader::setMargin(float m) {
    margin_ = m;
    calculateLayout();
    placeThumb();
}

void CrossFader::setThumbVerticalOffset(float offset) {
    thumbVerticalOffset_ = offset;
    placeThumb();
}

void CrossFader::setFrame(const platform::Rect& r) {
    platform::View::setFrame(r);
    // A frame can arrive before setup has chosen the images and margins; setup does the layout
    // itself from the bounds of that moment.
    if (!setUp_) return;
    calculateLayout();
    placeThumb();
    if (useButtons()) placeButtons();
}

void CrossFader::placeButtons() {
    platform::ImagePtr li = leftButtonImage(), ri = rightButtonImage();
    platform::Size ls = li ? li->size() : platform::Size{}, rs = ri ? ri->size() : platform::Size{};
    platform::Size f = frame().size;
    float inset = buttonInset();
    if (!_leftButton) {
        // The fader owns the buttons, so a strong capture in their handlers would form a cycle and
        // keep it alive. shared_from_this also needs a shared_ptr to own the fader already, which
        // is why this can't run from a constructor.
        std::weak_ptr<CrossFader> weak = std::static_pointer_cast<CrossFader>(shared_from_this());
        _leftButton = std::make_shared<platform::Button>();
        _rightButton = std::make_shared<platform::Button>();
        _leftButton->setBackgroundImage(li, platform::StateNormal);
        _rightButton->setBackgroundImage(ri, platform::StateNormal);
        _leftButton->addHandler([weak](platform::Control*, platform::Event*) {
            if (auto me = weak.lock()) me->postPosition(0.0, true);
        }, platform::TouchUpInside);
        _rightButton->addHandler([weak](platform::Control*, platform::Event*) {
            if (auto me = weak.lock()) me->postPosition(1.0, true);
        }, platform::TouchUpInside);
        addSubview(_leftButton);
        addSubview(_rightButton);
    }
    _leftButton->setFrame({inset, (f.height - ls.height) * 0.5, ls.width + 2, ls.height});
    _rightButton->setFrame({f.width - (rs.width + 2) - inset, (f.height - rs.height) * 0.5, rs.width + 2, rs.height});
}

void CrossFader::postPosition(double value, bool animate) {
    platform::Value info = platform::Value::dict();
    // The trip through float limits the posted value to single precision.
    info.set("value", platform::Value(double(float(value))));
    info.set("animate", platform::Value(animate));
    Utils::sendNotification(notificationName_, shared_from_this(), info);
}

void CrossFader::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    platform::Point p = t->locationInView(this);
    // Touching down only records where the finger landed; the thumb first moves when the finger
    // moves or lifts.
    touchesBeganInsideFader_ = platform::rectContainsPoint(faderRect_, p);
}

void CrossFader::followTouch(const platform::TouchSet& touches) {
    platform::Touch* t = touches.anyObject();
    // The travel is zero before layout and can be negative when the margins exceed the width;
    // either would spoil the division below.
    if (!t || scrollableWidth_ <= 0) return;
    // Touches beyond the travel are pinned to its ends. With the travel from 42 to 258, x = 150
    // gives 108 / 216 = 0.5, and x = 10 gives 0.
    double x = std::clamp(t->locationInView(this).x, faderRect_.origin.x, faderRect_.origin.x + scrollableWidth_);
    float p = float((x - faderRect_.origin.x) / scrollableWidth_);
    setPosition(p);
    postPosition(p, false);
}

void CrossFader::touchesMoved(const platform::TouchSet& touches, platform::Event*) { followTouch(touches); }
// Lifting counts as a last move, so a plain tap also sets the position, whereas a cancelled touch
// posts nothing and keeps the last one.
void CrossFader::touchesEnded(const platform::TouchSet& touches, platform::Event*) { followTouch(touches); }
void CrossFader::touchesCancelled(const platform::TouchSet&, platform::Event*) { touchesBeganInsideFader_ = false; }
