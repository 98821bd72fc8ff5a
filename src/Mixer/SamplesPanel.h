// SamplesPanel: the iPhone mixers' slide-in list of sound-effect samples; its table is run by a
// SamplesViewController that the panel makes with its view and drops with it. Layout
// "SamplesPanel". Main thread only.
#pragma once

#include "Mixer/PanelViewController.h"
#include "Mixer/SamplesViewController.h"

class SamplesPanel : public PanelViewController {
public:
    static constexpr double kDefaultRowHeight = 90;  // points; the controller's rows decide
    SamplesPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    std::string className() const override { return "SamplesPanel"; }
    static std::string samplesViewControllerClass() { return "SamplesViewController"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    std::shared_ptr<platform::TableView> table;
    std::shared_ptr<SamplesViewController> samplesViewController;
};
