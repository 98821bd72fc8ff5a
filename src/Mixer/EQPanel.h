// EQPanel: the equaliser deck panel: three level sliders (low, mid, high gains, 1.0 flat) and the
// bass preset selector of the deck chosen on the panel's two-segment control. The iPhone mixers
// slide it in like their other deck panels; the pro DJ screen shows the same panel in a popover
// for either deck. updatePanel runs when it shows or its deck changes. Main thread only.
#pragma once

#include <memory>

#include "AudioUtils/EQState.h"
#include "Mixer/LevelsControl.h"
#include "Mixer/PanelViewController.h"
#include "platform/ui/ValueControls.h"

class Channel;

class EQPanel : public PanelViewController {
public:
    static constexpr const char* kLayoutName = "EQPanel";
    // Without a layout the panel makes a plain view of its own with the bass selector; without a
    // mixer it commands the application's.
    explicit EQPanel(std::string nibName = "", int direction = kNoSlide, MixerControls* mixer = nullptr,
                     platform::ViewController* parent = nullptr);
    std::string className() const override { return "EQPanel"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

    void updateEq();
    void updatePanel() override;
    void onBassSegmentValueChanged();

    const std::shared_ptr<LevelsControl>& lowLevelsControl() const { return lowLevelsControl_; }
    const std::shared_ptr<LevelsControl>& midLevelsControl() const { return midLevelsControl_; }
    const std::shared_ptr<LevelsControl>& highLevelsControl() const { return highLevelsControl_; }
    const std::shared_ptr<platform::SegmentedControl>& bassSegmentControl() const { return bassSegmentControl_; }
    const tagEQLevels& eqLevels() const { return eqLevels_; }
    // The button that slides the panel out (a slide-in panel can cover the button that opened it).
    const platform::ButtonPtr& doneButton() const { return doneButton_; }

private:
    MixerControls* commands() const;
    Channel* deck() const;
    std::shared_ptr<LevelsControl> lowLevelsControl_, midLevelsControl_, highLevelsControl_;
    tagEQLevels eqLevels_;
    std::shared_ptr<platform::SegmentedControl> bassSegmentControl_;
    platform::ButtonPtr doneButton_;
};
