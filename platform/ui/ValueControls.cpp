/*
 * Implements controls that hold a value (segments, switch, slider, volume slider) and two display
 * views for progress and activity. A touch on a control changes its state first and then sends
 * ValueChanged, so handlers read the new value. Setting a switch or slider from code is silent,
 * while choosing a segment from code does send the event. Drawing is worked out from the stored
 * state each time, and the slider uses the same track and thumb geometry for drawing and for
 * touches.
 */
#include "platform/ui/ValueControls.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Layout.h"

namespace platform {

// ---------------------------------------------------------------- SegmentedControl

SegmentedControl::SegmentedControl() : Control(Rect(0, 0, 200, 30)) {}

// Each segment starts enabled and without an image; nothing is selected by this constructor
// itself.
SegmentedControl::SegmentedControl(std::vector<std::string> titles) : SegmentedControl() {
    for (auto& t : titles) segments_.push_back({t, nullptr, true});
}

void SegmentedControl::insertSegmentWithTitle(const std::string& title, int index, bool) {
    // An index out of range is moved to the nearest end: 99 in a control of three appends, a
    // negative one inserts in front.
    index = std::clamp(index, 0, numberOfSegments());
    segments_.insert(segments_.begin() + index, Segment{title, nullptr, true});
    // Keeps the same segment selected when it shifts right. With B selected in A B C (index 1),
    // inserting at 1 makes the selection 2, still B. No event is sent, as the choice has not
    // changed. This relies on kNoSegment being below 0.
    if (selected_ >= index) ++selected_;
    setNeedsDisplay();
}
void SegmentedControl::insertSegmentWithImage(ImagePtr image, int index, bool) {
    index = std::clamp(index, 0, numberOfSegments());
    segments_.insert(segments_.begin() + index, Segment{"", std::move(image), true});
    if (selected_ >= index) ++selected_;
    setNeedsDisplay();
}
// The selection has to go with the segments, or it would point past the end. No ValueChanged is
// sent.
void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = kNoSegment;
    setNeedsDisplay();
}
std::string SegmentedControl::titleForSegmentAtIndex(int i) const {
    return i >= 0 && i < numberOfSegments() ? segments_[size_t(i)].title : std::string();
}
void SegmentedControl::setTitle(const std::string& title, int i) {
    if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].title = title;
    setNeedsDisplay();
}
void SegmentedControl::setImage(ImagePtr image, int i) {
    if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].image = std::move(image);
    setNeedsDisplay();
}
// An index out of range reads as disabled.
bool SegmentedControl::isEnabledForSegmentAtIndex(int i) const {
    return i >= 0 && i < numberOfSegments() && segments_[size_t(i)].enabled;
}
void SegmentedControl::setEnabled(bool e, int i) {
    if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].enabled = e;
    setNeedsDisplay();
}

// An index out of range is ignored, while kNoSegment is accepted and clears the selection.
// Choosing the current segment again sends nothing, so a handler may set the same index without
// looping.
void SegmentedControl::setSelectedSegmentIndex(int i) {
    if (i < kNoSegment || i >= numberOfSegments()) return;
    if (i == selected_) return;
    selected_ = i;
    setNeedsDisplay();
    sendActionsForControlEvents(ValueChanged);
}

// Segments share the width equally: in a control 200 wide with four, segment 2 covers x 100 to
// 150. The index itself is not checked.
Rect SegmentedControl::rectForSegment(int i) const {
    Rect b = bounds();
    if (segments_.empty()) return Rect();
    double w = b.width() / double(segments_.size());
    return Rect(b.x() + w * i, b.y(), w, b.height());
}

void SegmentedControl::endTracking(Touch* touch, Event*) {
    Point p = touch->locationInView(this);
    if (!rectContainsPoint(bounds(), p) || segments_.empty()) return;
    // The inverse of rectForSegment: in that same control x = 149 gives 2.98, cut to 2. The clamp
    // keeps a touch at the very right edge in the last segment.
    int i = std::clamp(int((p.x - bounds().x()) / (bounds().width() / double(segments_.size()))), 0, numberOfSegments() - 1);
    if (!segments_[size_t(i)].enabled) return;
    // The index is set just while the handlers run, so they can read which segment was tapped. It
    // is cleared directly because going through setSelectedSegmentIndex would send a second
    // ValueChanged.
    if (momentary_) {
        selected_ = i;
        sendActionsForControlEvents(ValueChanged);
        selected_ = kNoSegment;
        setNeedsDisplay();
        return;
    }
    setSelectedSegmentIndex(i);
}

// The selected segment is the lit one: a bright fill with white text; the others are dimmed
// (a darker fill of the tint, grey text), so that the choice reads at a glance. A momentary
// control lights only the segment under the finger.
void SegmentedControl::drawRect(Context& c, const Rect&) {
    const Color tint = tint_.value_or(Color(0.3, 0.35, 0.45, 1));
    // A custom tint goes 35% of the way to white for the lit fill and down to 55% for the others:
    // a channel of 0.4 becomes 0.61 and 0.22.
    const Color lit = tint_ ? Color(tint.r + (1 - tint.r) * 0.35, tint.g + (1 - tint.g) * 0.35, tint.b + (1 - tint.b) * 0.35, 1)
                            : Color(0.20, 0.47, 0.86, 1);
    const Color unlit(tint.r * 0.55, tint.g * 0.55, tint.b * 0.55, 1);
    const bool off = !isEnabled();
    // A disabled control dims as a whole, fills and outline too, as a disabled button does; a
    // disabled segment of a working control dims its title or image only.
    c.saveGState();
    if (off) c.setAlpha(c.alpha() * kDisabledAlpha);
    // setAlpha replaces the current alpha, so the values below are multiplied from this base to
    // keep the dimming of a disabled control.
    const double base = c.alpha();
    Font f = Font::boldSystemFont(13);
    for (int i = 0; i < numberOfSegments(); ++i) {
        Rect r = rectForSegment(i);
        bool sel = i == selected_;
        auto& s = segments_[size_t(i)];
        c.setFillColor(sel ? lit : unlit);
        c.fillRect(rectInset(r, 0.5, 0.5));
        if (sel) {
            // A lighter upper half, as a lit key shows.
            c.setFillColor(Color(1, 1, 1, 0.18));
            c.fillRect(Rect(r.x() + 0.5, r.y() + 0.5, r.width() - 1, r.height() / 2 - 0.5));
        }
        c.saveGState();
        if (!s.enabled) c.setAlpha(base * 0.45);
        if (s.image) {
            Size is = s.image->size();
            // An image can't be recoloured like a title, so an unselected one is faded instead. In
            // a disabled segment both factors apply: 0.45 * 0.6 = 0.27 of the base.
            if (!sel) c.setAlpha(base * (!s.enabled ? 0.45 : 1.0) * 0.6);
            c.drawImage(Rect(r.midX() - is.width / 2, r.midY() - is.height / 2, is.width, is.height), s.image);
        } else {
            c.setFillColor(sel ? Color::whiteColor() : Color(0.78, 0.80, 0.84, 1));
            double h = f.lineHeight();
            c.drawText(s.title, Rect(r.x(), r.midY() - h / 2, r.width(), h + 1), f, TextAlignment::Center, LineBreakMode::TailTruncation);
        }
        c.restoreGState();
        // The divider straddles the shared edge and is drawn after the fills on both sides of it,
        // so neither covers it.
        if (i > 0) {
            c.setFillColor(Color(0, 0, 0, 0.6));
            c.fillRect(Rect(r.x() - 0.5, r.y(), 1, r.height()));
        }
    }
    c.setStrokeColor(Color(0, 0, 0, 0.6));
    c.setLineWidth(1);
    c.strokeRoundedRect(rectInset(bounds(), 0.5, 0.5), 4);
    c.restoreGState();
}

bool SegmentedControl::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "segments") {
        // Replacing the segments also clears the selection, so selectedSegmentIndex takes effect
        // only if it is applied after this key. A value that is not an array leaves the control
        // empty.
        removeAllSegments();
        if (auto a = v.asArray())
            for (auto& t : *a) {
                if (t.isDict() && t.get("image")) insertSegmentWithImage(ctx.image(*t.get("image")), numberOfSegments());
                else insertSegmentWithTitle(t.stringOr(""), numberOfSegments());
            }
        return true;
    }
    if (key == "selectedSegmentIndex") {
        // Written directly so that loading a layout sends no ValueChanged. Unlike the setter it
        // clamps: index 5 with three segments selects the last one.
        selected_ = std::clamp(int(v.intOr(kNoSegment)), kNoSegment, numberOfSegments() - 1);
        return true;
    }
    if (key == "momentary") { setMomentary(v.boolOr(false)); return true; }
    if (key == "tintColor") { setTintColor(LayoutContext::color(v)); return true; }
    if (key == "segmentedControlStyle") return true;
    return Control::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- Switch

Switch::Switch() : Control(Rect(0, 0, 94, 27)) {}
// The size is fixed, so just the origin of the frame is used; the layout key "frame" below does
// the same.
Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, Size(94, 27))) {}

// Sends no event, so a ValueChanged handler may call it to put the switch back without being
// called again.
void Switch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::endTracking(Touch* touch, Event*) {
    // The negative inset widens the area, so a release slightly outside the switch still flips it.
    if (!rectContainsPoint(rectInset(bounds(), -kTouchSlopPoints, -kTouchSlopPoints), touch->locationInView(this))) return;
    on_ = !on_;
    setNeedsDisplay();
    sendActionsForControlEvents(ValueChanged);
}

void Switch::drawRect(Context& c, const Rect&) {
    // Disabled, the whole switch dims, so that it does not read as a working OFF (or ON) switch.
    c.saveGState();
    if (!isEnabled()) c.setAlpha(c.alpha() * kDisabledAlpha);
    Rect b = rectInset(bounds(), 1, 1);
    c.setFillColor(on_ ? Color(0.0, 0.45, 0.9, 1) : Color(0.93, 0.93, 0.93, 1));
    c.fillRoundedRect(b, b.height() / 2);
    c.setStrokeColor(Color::gray());
    c.setLineWidth(1);
    c.strokeRoundedRect(b, b.height() / 2);
    Font f = Font::boldSystemFont(14);
    c.setFillColor(on_ ? Color::whiteColor() : Color::gray());
    double h = f.lineHeight();
    // The label gets the part the knob leaves free. At the standard size b is 92 by 25, from x =
    // 1: when on, the label spans 1 to 68 and the knob 68 to 93; when off, the knob spans 1 to 26
    // and the label the rest.
    Rect label = on_ ? Rect(b.x(), b.midY() - h / 2, b.width() - b.height(), h + 1)
                     : Rect(b.x() + b.height(), b.midY() - h / 2, b.width() - b.height(), h + 1);
    c.drawText(on_ ? "ON" : "OFF", label, f, TextAlignment::Center);
    Rect knob = on_ ? Rect(b.maxX() - b.height(), b.y(), b.height(), b.height()) : Rect(b.x(), b.y(), b.height(), b.height());
    c.setFillColor(Color::whiteColor());
    c.fillEllipse(knob);
    c.strokeEllipse(knob);
    c.restoreGState();
}

bool Switch::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "on") { setOn(v.boolOr(false)); return true; }
    if (key == "frame") {
        if (auto r = LayoutContext::rect(v)) setFrame(Rect(r->origin, Size(94, 27)));
        else ctx.error("bad frame");
        return true;
    }
    return Control::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- Slider

Slider::Slider() : Control(Rect(0, 0, 118, 23)) {}
Slider::Slider(const Rect& frame) : Control(frame) {}

// Cuts the value to the range and sends no ValueChanged; continueTracking compares before and
// after to decide about the event.
void Slider::setValue(float v, bool) {
    v = std::clamp(v, min_, std::max(min_, max_));
    if (v == value_) return;
    value_ = v;
    setNeedsDisplay();
}
void Slider::setMinimumValue(float v) {
    min_ = v;
    // A minimum above the maximum pulls the maximum up with it, so the range may be empty but not
    // reversed. From 0..1 with value 0.5, a minimum of 2 gives 2..2 and setValue then moves the
    // value to 2. setMaximumValue mirrors this.
    if (max_ < min_) max_ = min_;
    setValue(value_);
}
void Slider::setMaximumValue(float v) {
    max_ = v;
    if (min_ > max_) min_ = max_;
    setValue(value_);
}

void Slider::setThumbImage(ImagePtr i, unsigned s) { thumbs_[s] = std::move(i); setNeedsDisplay(); }
// Looks for an image stored under exactly this combination of state bits, then for the normal one;
// null means the built-in round thumb is drawn.
ImagePtr Slider::thumbImageForState(unsigned s) const {
    auto it = thumbs_.find(s);
    if (it == thumbs_.end()) it = thumbs_.find(StateNormal);
    return it == thumbs_.end() ? nullptr : it->second;
}
void Slider::setMinimumTrackImage(ImagePtr i, unsigned s) { minTracks_[s] = std::move(i); setNeedsDisplay(); }
void Slider::setMaximumTrackImage(ImagePtr i, unsigned s) { maxTracks_[s] = std::move(i); setNeedsDisplay(); }

Size Slider::thumbSize() const {
    ImagePtr t = thumbImageForState(state());
    return t ? t->size() : Size(23, 23);
}

// The track starts and ends half a thumb inside the bounds, so the thumb's centre can reach both
// ends without the thumb leaving the control. At 118 wide with the 23-point thumb it starts at
// 11.5 and is 95 long.
Rect Slider::trackRect() const {
    Rect b = bounds();
    double tw = thumbSize().width;
    return Rect(b.x() + tw / 2, b.midY() - 4.5, std::max(0.0, b.width() - tw), 9);
}

Rect Slider::thumbRect() const {
    Rect t = trackRect();
    Size s = thumbSize();
    // An empty range puts the thumb at the left end and avoids dividing by zero. On the track
    // above, the middle of the range gives a centre of 11.5 + 47.5 = 59.
    double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
    double cx = t.x() + t.width() * f;
    return Rect(cx - s.width / 2, bounds().midY() - s.height / 2, s.width, s.height);
}

// The inverse of thumbRect: x = 59 on that track gives the middle of the range. Positions beyond
// the track give the nearest limit.
float Slider::valueForX(double x) const {
    Rect t = trackRect();
    double f = t.width() > 0 ? (x - t.x()) / t.width() : 0;
    return float(min_ + (max_ - min_) * std::clamp(f, 0.0, 1.0));
}

// A drag has to start on the thumb or within the slop around it; a touch elsewhere on the track
// does not move it.
bool Slider::beginTracking(Touch* touch, Event*) {
    Point p = touch->locationInView(this);
    Rect grab = rectInset(thumbRect(), -kThumbSlopPoints, -kThumbSlopPoints);
    dragging_ = rectContainsPoint(grab, p);
    // Remembers how far from the thumb's centre the finger landed. Subtracting it on each move
    // keeps the thumb from jumping under the finger when the drag begins.
    grabOffset_ = p.x - thumbRect().midX();
    return dragging_;
}

bool Slider::continueTracking(Touch* touch, Event*) {
    if (!dragging_) return false;
    float before = value_;
    setValue(valueForX(touch->locationInView(this).x - grabOffset_));
    if (continuous_ && value_ != before) sendActionsForControlEvents(ValueChanged);
    // The flag stays set once the value has moved, even if the finger comes back to where it
    // started, so endTracking still reports that drag.
    if (!continuous_) changedWhileDragging_ |= value_ != before;
    return true;
}

void Slider::endTracking(Touch* touch, Event* event) {
    // A slider that is not continuous reports here, once per drag. The flags are cleared
    // afterwards so that the next touch starts fresh.
    if (dragging_ && !continuous_ && changedWhileDragging_) sendActionsForControlEvents(ValueChanged);
    dragging_ = false;
    changedWhileDragging_ = false;
}

void Slider::drawRect(Context& c, const Rect&) {
    // Disabled, the track and thumb dim unless the slider has images of its own for that state.
    auto ownDisabledLook = [](const std::map<unsigned, ImagePtr>& m) {
        // Tests the bit, not the whole key, so an image for disabled combined with another state
        // counts too.
        return std::any_of(m.begin(), m.end(), [](const auto& e) { return (e.first & StateDisabled) != 0; });
    };
    const bool dim = !isEnabled() && !ownDisabledLook(thumbs_) && !ownDisabledLook(minTracks_) && !ownDisabledLook(maxTracks_);
    c.saveGState();
    if (dim) c.setAlpha(c.alpha() * kDisabledAlpha);
    Rect t = trackRect();
    Rect th = thumbRect();
    auto pick = [&](const std::map<unsigned, ImagePtr>& m) -> ImagePtr {
        auto it = m.find(state());
        if (it == m.end()) it = m.find(StateNormal);
        return it == m.end() ? nullptr : it->second;
    };
    // The two track parts meet at the thumb's centre; the thumb is drawn after them and covers the
    // seam.
    Rect left(t.x(), t.y(), th.midX() - t.x(), t.height());
    Rect right(th.midX(), t.y(), t.maxX() - th.midX(), t.height());
    if (auto img = pick(minTracks_)) c.drawImage(left, img);
    else { c.setFillColor(Color(0.1, 0.4, 0.9, 1)); c.fillRoundedRect(left, 4); }
    if (auto img = pick(maxTracks_)) c.drawImage(right, img);
    else { c.setFillColor(Color(0.85, 0.85, 0.85, 1)); c.fillRoundedRect(right, 4); }
    if (auto img = thumbImageForState(state())) {
        c.drawImage(th, img);
    } else {
        c.setFillColor(Color::whiteColor());
        c.fillEllipse(th);
        c.setStrokeColor(Color::gray());
        c.setLineWidth(1);
        c.strokeEllipse(rectInset(th, 0.5, 0.5));
    }
    c.restoreGState();
}

bool Slider::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    // The value is cut to the range in force at this moment, so a layout's limits must be applied
    // before a value that lies outside the earlier range.
    if (key == "value") { setValue(float(v.realOr(0))); return true; }
    if (key == "minimumValue") { setMinimumValue(float(v.realOr(0))); return true; }
    if (key == "maximumValue") { setMaximumValue(float(v.realOr(1))); return true; }
    if (key == "continuous") { setContinuous(v.boolOr(true)); return true; }
    if (key == "thumbImage") { setThumbImage(ctx.image(v)); return true; }
    if (key == "minimumTrackImage") { setMinimumTrackImage(ctx.image(v)); return true; }
    if (key == "maximumTrackImage") { setMaximumTrackImage(ctx.image(v)); return true; }
    return Control::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- VolumeSlider

namespace {
// One pair of functions shared by every VolumeSlider; while they are empty the sliders work but
// are tied to nothing.
std::function<float()> gGetVolume;
std::function<void(float)> gSetVolume;
}  // namespace

VolumeSlider::VolumeSlider() : VolumeSlider(Rect(0, 0, 200, 23)) {}

VolumeSlider::VolumeSlider(const Rect& frame) : Slider(frame) {
    // Runs when a drag sends ValueChanged. Since setValue sends none, refresh can show the current
    // volume without writing it back.
    addHandler([](Control* c, Event*) {
        if (gSetVolume) gSetVolume(static_cast<Slider*>(c)->value());
    }, ValueChanged);
    refresh();
}

// Sliders that already exist keep their value until their next refresh.
void VolumeSlider::setVolumeBinding(std::function<float()> get, std::function<void(float)> set) {
    gGetVolume = std::move(get);
    gSetVolume = std::move(set);
}

// The volume is read on demand, not watched: a change made elsewhere shows after the next call or
// when the slider's window changes.
void VolumeSlider::refresh() {
    if (gGetVolume) setValue(gGetVolume());
}

void VolumeSlider::didMoveToWindow() { refresh(); }

// ---------------------------------------------------------------- ProgressView

ProgressView::ProgressView() : View(Rect(0, 0, 150, 9)) { setUserInteractionEnabled(false); }
ProgressView::ProgressView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void ProgressView::setProgress(float p) {
    // Clamping would let NaN through, for instance from 0/0 when a total is still zero, so values
    // that are not finite count as no progress. That includes infinity, which gives 0 and not 1;
    // 1.7 gives 1.
    p = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
    if (p == progress_) return;
    progress_ = p;
    setNeedsDisplay();
}

void ProgressView::drawRect(Context& c, const Rect&) {
    Rect b = rectInset(bounds(), 0.5, 0.5);
    double r = b.height() / 2;
    c.setFillColor(style_ == Style::Bar ? Color(0.2, 0.2, 0.2, 1) : Color::whiteColor());
    c.fillRoundedRect(b, r);
    c.setStrokeColor(Color::gray());
    c.setLineWidth(1);
    c.strokeRoundedRect(b, r);
    if (progress_ > 0) {
        c.setFillColor(Color(0.2, 0.45, 0.85, 1));
        // The bar is at least as wide as it is high, so its round ends keep their shape. In a view
        // of 150 by 9, b is 149 by 8: a progress of 0.01 would be 1.49 wide and is drawn 8 wide,
        // while 0 draws no bar.
        c.fillRoundedRect(Rect(b.x(), b.y(), std::max(b.height(), b.width() * progress_), b.height()), r);
    }
}

bool ProgressView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "progress") { setProgress(float(v.realOr(0))); return true; }
    if (key == "progressViewStyle") { setStyle(v.stringOr("") == "bar" ? Style::Bar : Style::Default); return true; }
    return View::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- ActivityIndicatorView

ActivityIndicatorView::ActivityIndicatorView() : ActivityIndicatorView(Style::White) {}

// The size is chosen here from the style; setStyle later changes the look but not the size. The
// view begins stopped and hidden, and startAnimating shows it.
ActivityIndicatorView::ActivityIndicatorView(Style style) : View(Rect(0, 0, 20, 20)), style_(style) {
    setUserInteractionEnabled(false);
    if (style == Style::WhiteLarge) setBounds(Rect(0, 0, 37, 37));
    setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() {
    // The timer's callback uses this, so it must not fire after the spinner is gone.
    if (timer_) timer_->invalidate();
}

void ActivityIndicatorView::startAnimating() {
    // A timer that exists means the spinner is running, so a second start does not add another one
    // and double the speed.
    if (timer_) return;
    setHidden(false);
    // The spinner keeps no strong reference to itself: the timer goes with it.
    timer_ = RunLoop::main().addTimer(1.0 / 12, true, [this](Timer&) {
        // Twelve steps at twelve a second make one turn per second.
        step_ = (step_ + 1) % 12;
        setNeedsDisplay();
    });
}

void ActivityIndicatorView::stopAnimating() {
    if (!timer_) return;
    timer_->invalidate();
    // Clearing the pointer is what lets startAnimating run again.
    timer_.reset();
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    // Takes effect at once on a stopped spinner: false shows it at rest, true hides it. A running
    // one stays visible until it stops.
    if (!isAnimating()) setHidden(h);
}

void ActivityIndicatorView::setStyle(Style s) {
    style_ = s;
    setNeedsDisplay();
}

void ActivityIndicatorView::drawRect(Context& c, const Rect&) {
    Rect b = bounds();
    Point m = b.center();
    double r = std::min(b.width(), b.height()) / 2;
    Color base = style_ == Style::Gray ? Color::gray() : Color::whiteColor();
    c.setLineWidth(r / 4);
    c.setLineCap(LineCap::Round);
    for (int i = 0; i < 12; ++i) {
        double a = (i * 30) * M_PI / 180;
        // Counts the steps since the spoke was brightest; adding 12 keeps the remainder from going
        // negative. At step 3, spoke 3 has age 0 and full alpha, spoke 2 has age 1 and about 0.92,
        // and spoke 4 has age 11 and about 0.15, which makes the fading tail.
        int age = (step_ - i + 12) % 12;
        c.setStrokeColor(base.withAlpha(1.0 - age / 13.0));
        c.strokeLine(Point(m.x + std::cos(a) * r * 0.5, m.y + std::sin(a) * r * 0.5),
                     Point(m.x + std::cos(a) * r * 0.9, m.y + std::sin(a) * r * 0.9));
    }
}

bool ActivityIndicatorView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "hidesWhenStopped") { setHidesWhenStopped(v.boolOr(true)); return true; }
    if (key == "animating") {
        // Starting also unhides the view; a false value leaves the spinner as it is.
        if (v.boolOr(false)) startAnimating();
        return true;
    }
    if (key == "style") {
        std::string s = v.stringOr("");
        setStyle(s == "whiteLarge" ? Style::WhiteLarge : s == "gray" ? Style::Gray : Style::White);
        return true;
    }
    return View::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
