/*
 * Joins one deck to its turntable picture in both directions. Deck state comes in through
 * setChannel, the trackLoaded observer and the tick in update, which turns the platter and then
 * the arm; touches go out through post as scratch speeds or needle positions. A touch is sorted
 * once, in touchesBegan, and currentTouchBeganOnStylus_ decides how its later moves and its end
 * are read. setupTonearm has to run before touches are handled, since it fills in the pivot and
 * the head shell rectangle they are measured against; willMoveToSuperview sees to that.
 */
#include "Mixer/TurntableController.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "AudioUtils/MixerChannelContainer.h"
#include "Library/MediaItem.h"
#include "Support/UserData.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Layout.h"

namespace {
constexpr int kDemonstrationChannel = 101;
constexpr float kSeamRadians = 4.712389f;  // 3 pi / 2: a larger step crossed the +-pi seam
// Two samples no further apart than this give no scratch speed, which keeps onScratch from
// dividing by zero or by a negative time.
constexpr double kMinTouchIntervalSec = 1.1920928955078125e-07;

double degrees(double radians) { return radians * 180.0 / M_PI; }
}  // namespace

TurntableController::TurntableController() {
    addOutlet("turntableView", turntableView_);
    addOutlet("tonearmImageView", tonearmImageView_);
    addOutlet("tonearmTopPartImageView", tonearmTopPartImageView_);
    addOutlet("recordShadowView", recordShadowView_);
    addOutlet("cdjShadowView", cdjShadowView_);
    addOutlet("turntableBcgImageView", turntableBcgImageView_);
    // A setter instead of a plain outlet, because the object has to be cast to MixerChannelInfo
    // and passed through setChannel. Null is accepted and clears the deck; an object of another
    // type is refused and leaves the deck as it was.
    addOutletSetter("channel", [this](const platform::ObjectPtr& o) {
        auto c = std::dynamic_pointer_cast<MixerChannelInfo>(o);
        if (o && !c) return false;
        setChannel(c);
        return true;
    });
}

// The observer's lambda holds a bare this, so the registration must not outlive the controller.
TurntableController::~TurntableController() { stopObservingChannel(); }

void TurntableController::registerClass() {
    TurntableView::registerClass();
    platform::ClassRegistry::shared().registerClass<TurntableController>("TurntableController");
}

bool TurntableController::getTurntableFromNib(const std::string& layoutName,
                                              const std::shared_ptr<MixerChannelInfo>& channel,
                                              std::shared_ptr<platform::View>* to) {
    if (!to || !*to) return false;
    // The layout names its classes as strings, so both view classes have to be registered before
    // it is loaded.
    registerClass();
    // The deck is the layout's owner when it can take outlets; the controller gets it below
    // either way, so a layout needs no outlet to it.
    auto owner = std::dynamic_pointer_cast<platform::Object>(channel);
    if (owner && !dynamic_cast<platform::Connectable*>(owner.get())) owner = nullptr;
    platform::LayoutResult result = platform::layout::load(layoutName, owner);
    if (!result.ok) return false;
    auto controller = result.first<TurntableController>();
    if (!controller) return false;
    // The deck first: going on screen shows the deck's record and starts listening for its loads.
    controller->setChannel(channel);
    if (!platform::layout::replacePlaceholder(to->get(), controller)) return false;
    *to = controller;
    return true;
}

void TurntableController::awakeFromNib() {
    // The parts take no touches themselves; the handlers that sort them into platter and arm
    // touches are the controller's own.
    if (turntableView_) turntableView_->setUserInteractionEnabled(false);
    for (auto* v : {tonearmImageView_.get(), tonearmTopPartImageView_.get(), recordShadowView_.get(),
                    cdjShadowView_.get(), turntableBcgImageView_.get()})
        if (v) v->setUserInteractionEnabled(false);
}

void TurntableController::setChannel(std::shared_ptr<MixerChannelInfo> channel) {
    // Read before stopObservingChannel, which clears the flag.
    bool wasObserving = observing_;
    stopObservingChannel();
    channel_ = std::move(channel);
    if (turntableView_) turntableView_->setChannel(channel_);
    // A controller already on screen shows the new deck's record and follows its loads from now on.
    if (wasObserving || superview()) {
        observeChannel();
        onChannelTrackLoaded();
    }
}

void TurntableController::observeChannel() {
    stopObservingChannel();
    // The notification centre filters by sender object, so a deck that is not a platform::Object
    // cannot be observed; observing_ then stays false.
    const auto* object = dynamic_cast<const platform::Object*>(channel_.get());
    if (!object) return;
    // The deck's own "trackLoaded" only; registering again on every appearance replaces the
    // earlier registration, so each load is handled once.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "trackLoaded", object, [this](const platform::Notification&) { onChannelTrackLoaded(); });
    observing_ = true;
}

void TurntableController::stopObservingChannel() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
}

// --- Window entry, looks -----------------------------------------------------------------------

void TurntableController::willMoveToSuperview(platform::View* newSuperview) {
    setupTonearm();
    if (!newSuperview) {
        // Off screen the controller follows no loads. The next entry makes up for it by reading
        // the deck's current track again.
        stopObservingChannel();
        return;
    }
    bool analog = UserData::userData()->getAnalogMixerMode();
    // The demonstration deck has the vinyl look whatever the user's setting says.
    if (channel_ && channel_->number() == kDemonstrationChannel) analog = true;
    setAnalogView(analog, false);
    if (turntableView_) turntableView_->onTrackLoaded(channel_ ? channel_->mediaItem() : nullptr);
    observeChannel();
    update();
}

// Prepares the arm for turning and for touches. Running it again is harmless to the layout: the
// old and new anchors are then equal and the position shift is zero.
void TurntableController::setupTonearm() {
    if (!tonearmImageView_) return;
    platform::Layer& arm = tonearmImageView_->layer();
    platform::Size s = arm.bounds().size;
    // The fractions scaled to the image's size: an 88 x 302 image gives a head shell rectangle at
    // (1, 262), 66 wide and 38 high.
    toneArmStylusRect_ = {stylusRelativeRect().x() * s.width, stylusRelativeRect().y() * s.height,
                          stylusRelativeRect().width() * s.width, stylusRelativeRect().height() * s.height};
    // Turn about the pivot without moving the picture.
    platform::Point oldAnchor = arm.anchorPoint();
    platform::Point newAnchor = tonearmRelativeAnchor();
    platform::Point c = arm.position();
    arm.setAnchorPoint(newAnchor);
    // Moving the anchor alone would shift the picture, so the position moves by the same distance.
    // With an 88 x 302 image and an old anchor of (0.5, 0.5) that is 12 to the right and 86 up.
    arm.setPosition({c.x - (oldAnchor.x - newAnchor.x) * s.width, c.y - (oldAnchor.y - newAnchor.y) * s.height});
    // Kept in controller coordinates, the same as the touch points it is subtracted from. The
    // anchor is the one point of the image that a rotation leaves in place, so the value holds for
    // every arm angle.
    tonearmAnchor_ = tonearmImageView_->convertPointToView({newAnchor.x * s.width, newAnchor.y * s.height}, this);
}

void TurntableController::setAnalogView(bool analog, bool /*animate*/) {
    analogView_ = analog;
    updateShadeImages();
    if (turntableView_) turntableView_->setAnalogView(analog);
    for (auto* v : {tonearmImageView_.get(), tonearmTopPartImageView_.get(), turntableBcgImageView_.get()})
        if (v) v->setHidden(!analog);
    if (turntableView_) {
        platform::Size f = frame().size;
        platform::Point rel = analog ? analogPlatterRelativeCenter() : digitalPlatterRelativeCenter();
        // The platter's centre differs between the looks. Rounding up gives whole coordinates: in
        // a 200 x 200 frame the vinyl centre is 86.09, 105.26 and becomes 87, 106.
        turntableView_->setCenter({std::ceil(f.width * rel.x), std::ceil(f.height * rel.y)});
    }
}

void TurntableController::updateShadeImages() {
    if (cdjShadowView_) cdjShadowView_->setHidden(analogView_);
    bool loaded = channel_ && channel_->mediaItem();
    // A record shadow needs a record: it shows only in the vinyl look with a track loaded.
    if (recordShadowView_) recordShadowView_->setHidden(!(analogView_ && loaded));
    setNeedsDisplay();
}

void TurntableController::onChannelTrackLoaded() {
    updateShadeImages();
    if (turntableView_) turntableView_->onTrackLoaded(channel_ ? channel_->mediaItem() : nullptr);
    updateTonearmPosition();
}

// --- Per tick ----------------------------------------------------------------------------------

void TurntableController::update() {
    if (turntableView_) turntableView_->update();
    updateTonearmPosition();
}

void TurntableController::rotateAt45RPM() {
    if (turntableView_) turntableView_->rotateAt45RPM();
}
void TurntableController::rotateAt33RPM() {
    if (turntableView_) turntableView_->rotateAt33RPM();
}
void TurntableController::stopRotation() {
    if (turntableView_) turntableView_->stopRotation();
}

// Maps the track position linearly to degrees: position 0 gives 5, 0.5 gives 14.75 and 1 gives
// 24.5. Without a track the resting position, which lies below 0, brings the arm to 0 degrees; the
// demonstration deck uses its position even without a track.
void TurntableController::updateTonearmPosition() {
    double p = tonearmRestVirtualTrackPosition;
    if (channel_ && (channel_->mediaItem() || channel_->number() == kDemonstrationChannel))
        p = channel_->playbackDisplayPosition();
    double a = tonearmStartDegrees + tonearmRangeDegrees * p;
    // Called on every tick, so an unchanged angle must cost no redraw.
    if (a == angle_) return;
    angle_ = a;
    if (tonearmImageView_) {
        tonearmImageView_->setTransform(platform::AffineTransform::makeRotation(angle_ * M_PI / 180.0));
        tonearmImageView_->setNeedsDisplay();
    }
}

// --- Touches -----------------------------------------------------------------------------------

void TurntableController::post(const char* name, platform::Value userInfo) {
    MixerChannelContainer* mixer = channel_ ? channel_->mixerInfo() : nullptr;
    if (!mixer) return;
    // shared_from_this requires the controller to be owned by a shared_ptr, as one taken from a
    // layout is.
    mixer->sendNotificationOnMixerThread(platform::Notification{name, shared_from_this(), std::move(userInfo)});
}

platform::Point TurntableController::platterCenter() const {
    if (!turntableView_) return {frame().width() / 2, frame().height() / 2};
    platform::Rect b = turntableView_->bounds();
    return turntableView_->convertPointToView({b.x() + b.width() / 2, b.y() + b.height() / 2}, this);
}

void TurntableController::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    currentTouchBeganOnStylus_ = false;
    // A hidden arm cannot be grabbed, so in the CD-deck look the same spot counts as the platter.
    if (tonearmImageView_ && !tonearmImageView_->isHidden() &&
        platform::rectContainsPoint(toneArmStylusRect_, t->locationInView(tonearmImageView_.get()))) {
        currentTouchBeganOnStylus_ = true;
        platform::Point p = t->locationInView(this);
        platform::Point a = tonearmAnchor_;
        // The angle is 0 straight below the pivot and grows to the left. Keeping the difference
        // between finger and arm stops the arm from jumping to the finger: grabbed at 20 degrees
        // with the arm at 14, the offset is 6, and a finger at 23 then means an arm at 17.
        currentStylusTouchPointOffsetDegrees_ = degrees(std::atan((a.x - p.x) / (p.y - a.y))) - angle_;
        return;
    }
    _previousTouchTime = t->timestamp();
    _previousTouchPoint = t->locationInView(this);
    int n = channel_ ? channel_->number() : 0;
    // A finger laid on the platter asks for speed 0 before it has moved.
    post("scratchSpeed", platform::Value(platform::Value::Dict{
                             {"channel", platform::Value(n)}, {"value", platform::Value(0.0)}, {"duration", platform::Value(0.5)}}));
}

void TurntableController::touchesMoved(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    platform::Point p = t->locationInView(this);
    if (currentTouchBeganOnStylus_) {
        // While the deck plays, a drag only previews the position and the drop waits for
        // touchesEnded; on a stopped deck each move is already a real one.
        onToneArmTouchAtPoint(p, !(channel_ && channel_->isPlaying()));
        return;
    }
    // Zero means there is no earlier sample to measure from. The sample is replaced after the
    // call, since onScratch reads the previous one.
    if (_previousTouchTime > 0) onScratch(p, t->timestamp());
    _previousTouchTime = t->timestamp();
    _previousTouchPoint = p;
}

void TurntableController::touchesEnded(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (currentTouchBeganOnStylus_) {
        if (t) onToneArmTouchAtPoint(t->locationInView(this), true);
    } else {
        int n = channel_ ? channel_->number() : 0;
        post("scratchSpringToNormal", platform::Value(platform::Value::Dict{{"channel", platform::Value(n)}}));
    }
    _previousTouchTime = 0;
    currentTouchBeganOnStylus_ = false;
}

// Unlike touchesEnded, this posts no final needle position for an arm drag.
void TurntableController::touchesCancelled(const platform::TouchSet&, platform::Event*) {
    currentTouchBeganOnStylus_ = false;
    int n = channel_ ? channel_->number() : 0;
    post("scratchSpringToNormal", platform::Value(platform::Value::Dict{{"channel", platform::Value(n)}}));
    _previousTouchTime = 0;
}

// Compares the finger's step since the stored sample with the platter's own turning. It does not
// store the new sample; the caller does that.
void TurntableController::onScratch(platform::Point p, double timeSec) {
    platform::Point m = platterCenter();
    platform::Point q = _previousTouchPoint;
    // A finger exactly on the spindle has no angle: no speed from it.
    if ((p.x == m.x && p.y == m.y) || (q.x == m.x && q.y == m.y)) return;
    double rpm = turntableView_ ? turntableView_->baseSpeed() : 0.0;
    if (!(rpm > 0)) return;  // a stopped platter has no speed to compare with
    float previous = std::atan2(float(q.y - m.y), float(q.x - m.x));
    float current = std::atan2(float(p.y - m.y), float(p.x - m.x));
    float d = current - previous;
    // From 3.1 to -3.1 radians the raw step is -6.2; adding a full turn gives the real one, about
    // 0.083.
    if (std::fabs(d) > kSeamRadians) d += d > 0 ? float(-2.0 * M_PI) : float(2.0 * M_PI);
    double dt = timeSec - _previousTouchTime;
    if (dt <= kMinTouchIntervalSec) return;
    // 1.0 means the finger keeps pace with the platter, and a negative value means it moves
    // backwards. At 45 rpm the platter turns 4.71 radians a second, so 0.1 radians in 0.02 seconds
    // gives about 1.06.
    double speed = double(d) / (dt * 2.0 * M_PI * rpm / 60.0);
    int n = channel_ ? channel_->number() : 0;
    post("scratchSpeed", platform::Value(platform::Value::Dict{
                             {"channel", platform::Value(n)}, {"value", platform::Value(speed)}, {"duration", platform::Value(0.0)}}));
}

// Turns a finger position into a needle position. The message is posted whatever sendNotification
// says; the flag only sets displayOnly. The arm image is not turned here but in
// updateTonearmPosition, from the deck's position.
void TurntableController::onToneArmTouchAtPoint(platform::Point p, bool sendNotification) {
    platform::Point a = tonearmAnchor_;
    // Only points below the pivot have a usable arm angle; this also keeps the divisor above zero.
    if (!(p.y > a.y)) return;
    double arm = degrees(std::atan((a.x - p.x) / (p.y - a.y))) - currentStylusTouchPointOffsetDegrees_;
    double value;
    bool displayOnly;
    // Off the grooves there is no track position: -1 is sent, for display only, even when the
    // finger lifts.
    if (arm < tonearmStartDegrees || arm > tonearmEndDegrees) {
        value = -1.0;
        displayOnly = true;
    } else {
        value = trackPositionAtRecordAngle(turntableView_ ? turntableView_->currentAngle() : 0.0, arm);
        displayOnly = !sendNotification;
    }
    int n = channel_ ? channel_->number() : 0;
    post("thumbPositionChanged", platform::Value(platform::Value::Dict{{"value", platform::Value(value)},
                                                                     {"channel", platform::Value(n)},
                                                                     {"onBeat", platform::Value(false)},
                                                                     {"displayOnly", platform::Value(displayOnly)}}));
}

double TurntableController::trackPositionAtRecordAngle(double recordAngleDegrees, double toneArmAngleDegrees) const {
    double fraction = (toneArmAngleDegrees - tonearmStartDegrees) / tonearmRangeDegrees;
    double revolutions = turntableView_ ? turntableView_->totalRotationsForTrack() : 0.0;
    // Without revolutions (no track length, or a platter that never turned) the arm alone says
    // where in the track the needle lands.
    if (!(revolutions > 0) || !std::isfinite(revolutions)) return std::clamp(fraction, 0.0, 1.0);
    double r = recordAngleDegrees + (channel_ && channel_->isPlaying() ? 10.0 : 0.0);
    // The arm chooses the whole revolution and the record's angle the part within it. With 150
    // revolutions, an arm at 14.75 degrees and a stopped record at 90, this is (75 + 0.25) / 150,
    // about 0.5017; while playing, the added 10 degrees make it about 0.5019. At the last groove
    // the sum can pass 1, hence the clamp.
    double position = (std::floor(revolutions * fraction) + r / 360.0) / revolutions;
    return std::clamp(position, 0.0, 1.0);
}
