// iPhoneMixerNavigation: what the iPhone mixer screens ask of the mixer tab's navigation
// controller (which lives with the application shell and implements this). A screen finds it as
// its navigation controller. Main thread only.
#pragma once

#include "platform/ui/ViewController.h"

class PortraitMixerVC;

class iPhoneMixerNavigation {
public:
    virtual ~iPhoneMixerNavigation() = default;
    virtual void showPortraitMixerAnimated(bool animated) = 0;
    virtual void showSurfaceMixerAnimated(bool animated) = 0;
    virtual void showLandscapeMixerAnimated(bool animated) = 0;
    virtual void showMainMenu() = 0;
    virtual std::shared_ptr<PortraitMixerVC> portraitMixer() = 0;

    // The navigation of the screen, or null when it is not in the mixer tab.
    static iPhoneMixerNavigation* of(const platform::ViewController& screen) {
        return dynamic_cast<iPhoneMixerNavigation*>(screen.navigationController());
    }
};
