/*
 * Creates the samples popover's navigation around its effect list and sizes the popover to suit
 * whichever screen is on top.
 */
#include "Mixer/SamplesNavigationController.h"

#include <algorithm>

#include "platform/ui/Bars.h"

std::shared_ptr<SamplesNavigationController> SamplesNavigationController::initWithSaplesRoot() {
    return std::make_shared<SamplesNavigationController>(std::make_shared<SamplesViewControllerEx>("SamplesViewControllerEx"));
}

SamplesNavigationController::SamplesNavigationController(const std::shared_ptr<SamplesViewControllerEx>& root)
    : platform::NavigationController(root), _samplesTable(root) {}

platform::Size SamplesNavigationController::contentSizeForViewInPopover() const {
    platform::Size size;
    platform::ViewController* top = topViewController();
    platform::Size topSize = top ? top->contentSizeForViewInPopover() : platform::Size{};
    // A screen with a zero width or height falls back to the base class's size, without the bar
    // being added.
    if (topSize.width > 0 && topSize.height > 0)
        size = {topSize.width, topSize.height + platform::NavigationBar::kHeight};
    else
        size = platform::NavigationController::contentSizeForViewInPopover();
    // The limit covers both cases and includes the bar: a screen 700 high ends at 660. Width is
    // not limited.
    size.height = std::min(size.height, kMaxHeight);
    return size;
}
