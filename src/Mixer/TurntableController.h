// TurntableController: the turntable of one deck, loaded from a layout file ("Turntable~iPad",
// "Turntable~iPhone"): the spinning platter (TurntableView), the tone arm with its fixed pivot
// cap, the plinth and the shadows under the record and under the CD deck.
//
// A finger moving on the platter becomes scratch speeds (the finger's angular velocity over the
// platter's own); a finger dragging the arm's head shell becomes needle drops (the arm's angle
// picks the revolution, the platter's angle the point within it). Both are handed to the deck's
// mixer, which posts them on its work thread; a deck outside the mixer (the demonstration deck)
// gets nothing. The hosting screen calls update() on every interface tick: the platter turns to
// the deck's position and the arm swings to match.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "AudioUtils/MixerChannelInfo.h"
#include "Mixer/TurntableView.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"

class TurntableController : public platform::View {
public:
    TurntableController();
    ~TurntableController() override;
    std::string className() const override { return "TurntableController"; }
    static void registerClass();

    // Loads the layout with the channel as its owner, takes its first TurntableController, puts it
    // in place of *placeholder (same frame, just below it in the same superview) and stores it
    // through the pointer. False, with nothing changed, when the layout cannot be loaded or holds
    // no controller, or the pointer is null or holds no view.
    static bool getTurntableFromNib(const std::string& layoutName, const std::shared_ptr<MixerChannelInfo>& channel,
                                    std::shared_ptr<platform::View>* to);

    View& view() { return *this; }
    void setChannel(std::shared_ptr<MixerChannelInfo> channel);
    MixerChannelInfo* channel() const { return channel_.get(); }
    TurntableView* turntableView() const { return turntableView_.get(); }
    platform::ImageView* tonearmImageView() const { return tonearmImageView_.get(); }
    platform::ImageView* tonearmTopPartImageView() const { return tonearmTopPartImageView_.get(); }
    platform::ImageView* recordShadowView() const { return recordShadowView_.get(); }
    platform::ImageView* cdjShadowView() const { return cdjShadowView_.get(); }
    platform::ImageView* turntableBcgImageView() const { return turntableBcgImageView_.get(); }

    // Looks.
    void setAnalogView(bool analog) { setAnalogView(analog, false); }
    // The animate flag has no effect: the look changes at once.
    void setAnalogView(bool analog, bool animate);
    void toggleAnalogView() { setAnalogView(!analogView_); }
    bool getAnalogView() const { return analogView_; }
    bool drawShadow() const { return drawShadow_; }
    void setDrawShadow(bool on) { drawShadow_ = on; }
    bool shouldAutorotateToInterfaceOrientation(int) const { return true; }

    // Per interface tick: the platter, then the arm.
    void update();
    void rotateAt45RPM();
    void rotateAt33RPM();
    void stopRotation();

    // Fixed geometry: fractions of the controller's frame (platter centres) or of the arm image.
    // The record's centre lies far enough in from the plinth's left edge that the record and its
    // well stay on the plinth, on the tablet and (rounded up) on the phone.
    static platform::Point analogPlatterRelativeCenter() { return {164.0 / 381.0, 190.0 / 361.0}; }
    static platform::Point digitalPlatterRelativeCenter() { return {193.0 / 381.0, 186.0 / 361.0}; }
    static platform::Point tonearmRelativeAnchor() { return {56.0 / 88.0, 65.0 / 302.0}; }
    static platform::Rect stylusRelativeRect() { return {1.0 / 88.0, 262.0 / 302.0, 66.0 / 88.0, 38.0 / 302.0}; }
    static constexpr double tonearmStartDegrees = 5.0;   // first groove: track position 0
    static constexpr double tonearmEndDegrees = 24.5;    // end of the track: position 1
    static constexpr double tonearmRangeDegrees = tonearmEndDegrees - tonearmStartDegrees;
    static constexpr double tonearmRestVirtualTrackPosition = -5.0 / tonearmRangeDegrees;  // arm at 0 degrees

    // State the tests and screens read.
    double angle() const { return angle_; }  // the arm's rotation, degrees
    platform::Point tonearmAnchor() const { return tonearmAnchor_; }
    platform::Rect toneArmStylusRect() const { return toneArmStylusRect_; }
    bool currentTouchBeganOnStylus() const { return currentTouchBeganOnStylus_; }

    // The steps of the touch handling, reachable for the screens' own gestures.
    void setupTonearm();
    void updateShadeImages();
    void updateTonearmPosition();
    void onChannelTrackLoaded();
    // The finger at p (controller coordinates) at time t (seconds) after the previous sample.
    void onScratch(platform::Point p, double timeSec);
    void onToneArmTouchAtPoint(platform::Point p, bool sendNotification);
    double trackPositionAtRecordAngle(double recordAngleDegrees, double toneArmAngleDegrees) const;

    void willMoveToSuperview(platform::View* newSuperview) override;
    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet& touches, platform::Event* event) override;
    void awakeFromNib() override;

private:
    void post(const char* name, platform::Value userInfo);
    void observeChannel();
    void stopObservingChannel();
    platform::Point platterCenter() const;

    std::shared_ptr<TurntableView> turntableView_;
    std::shared_ptr<MixerChannelInfo> channel_;
    bool analogView_ = true;
    bool drawShadow_ = false;
    std::shared_ptr<platform::ImageView> tonearmImageView_;
    std::shared_ptr<platform::ImageView> tonearmTopPartImageView_;
    std::shared_ptr<platform::ImageView> recordShadowView_;
    std::shared_ptr<platform::ImageView> cdjShadowView_;
    std::shared_ptr<platform::ImageView> turntableBcgImageView_;
    platform::Point tonearmAnchor_;              // controller coordinates
    bool currentTouchBeganOnStylus_ = false;
    double currentStylusTouchPointOffsetDegrees_ = 0.0;
    double angle_ = 0.0;                         // degrees
    double _previousTouchTime = 0.0;             // seconds; 0 = no sample
    platform::Point _previousTouchPoint;         // controller coordinates
    platform::Rect toneArmStylusRect_;           // arm image coordinates
    bool observing_ = false;
};
