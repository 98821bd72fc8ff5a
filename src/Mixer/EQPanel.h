// EQPanel: the equaliser panel of a deck: three level sliders (low, mid, high gains, 1.0 flat) and
// the bass preset selector. The slide-in panel machinery shows it with a deck number and calls
// updatePanel when it shows or its deck changes. Main thread only.
#pragma once

#include <memory>

#include "AudioUtils/EQState.h"
#include "Mixer/LevelsControl.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class Channel;

class EQPanel : public platform::ViewController {
public:
    explicit EQPanel(std::string nibName = "");
    std::string className() const override { return "EQPanel"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

    int channelNumber() const { return channelNumber_; }
    void setChannelNumber(int n) { channelNumber_ = n; }
    void updateEq();
    void updatePanel();
    void onBassSegmentValueChanged();

    const std::shared_ptr<LevelsControl>& lowLevelsControl() const { return lowLevelsControl_; }
    const std::shared_ptr<LevelsControl>& midLevelsControl() const { return midLevelsControl_; }
    const std::shared_ptr<LevelsControl>& highLevelsControl() const { return highLevelsControl_; }
    const std::shared_ptr<platform::SegmentedControl>& bassSegmentControl() const { return bassSegmentControl_; }
    const tagEQLevels& eqLevels() const { return eqLevels_; }

private:
    Channel* channel() const;
    std::shared_ptr<LevelsControl> lowLevelsControl_, midLevelsControl_, highLevelsControl_;
    tagEQLevels eqLevels_;
    std::shared_ptr<platform::SegmentedControl> bassSegmentControl_;
    int channelNumber_ = 0;
};
