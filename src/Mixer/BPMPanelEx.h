// BPMPanelEx: the tempo editor popover of the pro DJ screen (one instance serves both decks). The
// step buttons change the deck's BPM by 1.0 or 0.1 and repeat every 0.2 s while held, never leaving
// 40..200 BPM; double, half, sync and reset act once. Layout "BPMPanelEx". Main thread only.
#pragma once

#include "AudioUtils/MixerControls.h"
#include "Mixer/TouchRepeatTimer.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class Channel;

class BPMPanelEx : public platform::ViewController {
public:
    static constexpr double kMinBPM = 40, kMaxBPM = 200;
    static constexpr double kRepeatSec = 0.2;
    // The deck's BPM is single precision and drifts by a few millionths through tempo changes, so
    // a deck at 80 BPM may read 79.99999; the limits allow for that.
    static constexpr double kBPMTolerance = 1e-3;
    static constexpr int kNoChannel = 1000;
    // initWithNibName:bundle:mixer:
    explicit BPMPanelEx(MixerControls* mixer, std::string nibName = "BPMPanelEx");
    ~BPMPanelEx() override;
    std::string className() const override { return "BPMPanelEx"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    // A held step button stops when the panel's popover closes under the finger, too.
    void viewWillDisappear(bool) override { stopTouchTimer(); }

    void updateUiForChannel(Channel* channel);
    int getChannelNumber() const;
    void setFontForBPMLabel(const platform::Font& font);

    void onFasterOneUnitTapped() { bpmDelta = 1.0f; changeBPMonTimer(); }
    void onSlowOneUnitTapped() { bpmDelta = -1.0f; changeBPMonTimer(); }
    void onFasterTapped() { bpmDelta = 0.1f; changeBPMonTimer(); }
    void onSlowerTapped() { bpmDelta = -0.1f; changeBPMonTimer(); }
    void onDoubleTapped();
    void onHalfTapped();
    void onSyncTapped();
    void onResetTapped();
    void stopTouchTimer() { touchTimer.stop(); }
    bool touchTimerRunning() const { return touchTimer.isRunning(); }
    // One step: when the result stays within 40..200 BPM, the change and a new repeat timer.
    void changeBPMonTimer();

    platform::ButtonPtr resetButton, syncButton, halfButton, doubleButton, slowerButton, fasterButton,
        slowOneUnitButton, fasterOneUnitButton;
    platform::LabelPtr label;

private:
    void refreshLabel();
    Channel* channel = nullptr;  // not owned
    TouchRepeatTimer touchTimer;
    float bpmDelta = 0;
    MixerControls* mixer;  // the application's mixer, which outlives the panel
};
