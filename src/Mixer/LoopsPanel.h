// LoopsPanel: the iPhone mixers' loop panel: beat loops of 1 to 16 beats from the play position,
// nudging, removing, and held expand/shrink buttons that step the loop's end every 0.1 s while
// held (no step at the press: a quick tap changes nothing). The repeat ends on every kind of
// release, when the panel hides and when its view unloads. Layout "LoopsPanel". Main thread only.
#pragma once

#include "Mixer/PanelViewController.h"
#include "Mixer/TouchRepeatTimer.h"

class LoopsPanel : public PanelViewController {
public:
    static constexpr double kStepSec = 0.1;
    static constexpr double kExpandDeltaSec = 0.05, kNudgeDeltaSec = 0.025;
    LoopsPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    std::string className() const override { return "LoopsPanel"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void updatePanel() override;

    void setLoop(int beats);
    void set1BeatLoop() { setLoop(1); }
    void set2BeatsLoop() { setLoop(2); }
    void set3BeatsLoop() { setLoop(3); }
    void set4BeatsLoop() { setLoop(4); }
    void set8BeatsLoop() { setLoop(8); }
    void set16BeatsLoop() { setLoop(16); }
    void nudgeLoop(double seconds);
    void nudgeForward() { nudgeLoop(kNudgeDeltaSec); }
    void nudgetBack() { nudgeLoop(-kNudgeDeltaSec); }
    void onExpandLoopStart() { startChanging(kExpandDeltaSec); }
    void onShrinkLoopStart() { startChanging(-kExpandDeltaSec); }
    void cancelLoopChanges() { touchTimer.stop(); }
    void performLoopExpansion();
    void removeLoop();
    void moveLoop1BeatBack() {}
    void moveLoop1BeatForward() {}
    void hideControls(bool hide);
    bool touchTimerRunning() const { return touchTimer.isRunning(); }
    double expandLoopDelta() const { return expandLoopDelta_; }

    platform::ButtonPtr set1BeatLoopButton, set2BeatsLoopButton, set3BeatsLoopButton, set4BeatsLoopButton,
        set8BeatsLoopButton, set16BeatsLoopButton, nudgeBackButton, nudgeForwardButton, shrinkButton, expandButton,
        removeLoopButton, move1BeatBackButton, move1BeatForwardButton;
    platform::LabelPtr setLoopLabel, modifyLoopLabel;

protected:
    void panelWillHide() override { cancelLoopChanges(); }

private:
    void startChanging(double deltaSec);
    std::vector<platform::ButtonPtr*> allButtons();
    TouchRepeatTimer touchTimer;
    double expandLoopDelta_ = 0;  // seconds per step
};
