// LoopsPanelEx: the loop editor popover of the pro DJ screen (one instance serves both decks; the
// host attaches the deck before it opens). Held buttons repeat: steps by beats every 0.3 s, steps by
// time every 0.2 s, the first step at the press. Layout "LoopsPanelEx". Main thread only.
#pragma once

#include "Mixer/LoopsPanelInterface.h"
#include "Mixer/TouchRepeatTimer.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class LoopsPanelEx : public platform::ViewController, public LoopsPanelInterface {
public:
    static constexpr double kBeatStepSec = 0.3, kTimeStepSec = 0.2;
    static constexpr double kMinLoopDurationSec = 0.025;
    explicit LoopsPanelEx(std::string nibName = "LoopsPanelEx");  // initWithNibName:bundle:
    ~LoopsPanelEx() override;
    std::string className() const override { return "LoopsPanelEx"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    // A held step button stops when the panel's popover closes under the finger, too.
    void viewWillDisappear(bool) override { stopTouchTimer(); }
    void viewWillAppear(bool animated) override { updateUiForChannel(channel); }

    int channelNumber() const override;
    void updateUiForChannel(Channel* channel) override;

    void onCreateLoopTapped();
    void onOnOffTapped();
    void onRemoveTapped();
    void onExpandTapped() { expandLoopDelta = 0.05f; touchTimer.start(kTimeStepSec, [this] { expandLoopTime(); }); }
    void onShrinkTapped() { expandLoopDelta = -0.05f; touchTimer.start(kTimeStepSec, [this] { expandLoopTime(); }); }
    void onMoveForwardTapped() { moveLoopDelta = 0.025f; touchTimer.start(kTimeStepSec, [this] { moveLoopTime(); }); }
    void onMoveBackTapped() { moveLoopDelta = -0.025f; touchTimer.start(kTimeStepSec, [this] { moveLoopTime(); }); }
    void onExpand1BeatTapped() { expandLoopBeatsDelta = 1; touchTimer.start(kBeatStepSec, [this] { expandLoopBeats(); }); }
    void onShrink1BeatTapped() { expandLoopBeatsDelta = -1; touchTimer.start(kBeatStepSec, [this] { expandLoopBeats(); }); }
    void onmoveForward1BeatTapped() { moveLoopBeatsDelta = 1; touchTimer.start(kBeatStepSec, [this] { moveLoopByBeatsDelta(); }); }
    void onMoveBack1BeatTapped() { moveLoopBeatsDelta = -1; touchTimer.start(kBeatStepSec, [this] { moveLoopByBeatsDelta(); }); }
    void stopTouchTimer() { touchTimer.stop(); }
    bool touchTimerRunning() const { return touchTimer.isRunning(); }

    void expandLoopTime() { changeEndTime(expandLoopDelta); }
    void moveLoopTime() { nudgeLoop(moveLoopDelta); }
    void expandLoopBeats();
    void moveLoopByBeatsDelta();
    void changeEndTime(double seconds);
    void nudgeLoop(double seconds);

    platform::ButtonPtr newLoopButton, onOffButton, moveBackButton, moveForwardButton, shrinkButton, expandButton,
        moveBack1BeatButton, moveForward1BeatButton, shrink1BeatButton, expand1BeatButton, removeLoopButton;

private:
    void stopTimerOfDisabledButton();
    Channel* channel = nullptr;  // not owned
    TouchRepeatTimer touchTimer;
    float expandLoopDelta = 0;   // seconds
    int expandLoopBeatsDelta = 0;
    float moveLoopDelta = 0;     // seconds
    int moveLoopBeatsDelta = 0;
};
