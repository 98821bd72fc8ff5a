// SamplesNavigationController: the iPad samples popover's navigation: the effect list, then the
// commands of one effect. Its popover size follows the top screen (plus the bar), at most 660
// points high. Main thread only.
#pragma once

#include "Mixer/SamplesViewControllerEx.h"
#include "platform/ui/ViewController.h"

class SamplesNavigationController : public platform::NavigationController {
public:
    static constexpr double kMaxHeight = 660;
    // initWithSaplesRoot: the root is a new SamplesViewControllerEx from its layout.
    static std::shared_ptr<SamplesNavigationController> initWithSaplesRoot();
    explicit SamplesNavigationController(const std::shared_ptr<SamplesViewControllerEx>& root);
    std::string className() const override { return "SamplesNavigationController"; }

    platform::Size contentSizeForViewInPopover() const override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    const std::shared_ptr<SamplesViewControllerEx>& samplesTable() const { return _samplesTable; }

private:
    std::shared_ptr<SamplesViewControllerEx> _samplesTable;
};
